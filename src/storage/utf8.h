#pragma once

#include <string_view>

namespace vellora::storage {

// Well-formed UTF-8 as Unicode defines it: no overlong forms, no encoded surrogates, nothing
// above U+10FFFF, no truncated sequences.
bool is_valid_utf8(std::string_view text);

} // namespace vellora::storage

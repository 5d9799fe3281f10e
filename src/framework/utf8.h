#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vellora::framework {

// Well-formed UTF-8 as Unicode defines it: no overlong forms, no encoded surrogates, nothing above
// U+10FFFF, no truncated sequences.

// The length of the well-formed sequence that starts at `at`, or 0 when none starts there.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at);

bool is_valid_utf8(std::string_view text);

// `text` with every byte that starts no well-formed sequence replaced by U+FFFD.
std::string with_replacement_characters(std::string_view text);

} // namespace vellora::framework

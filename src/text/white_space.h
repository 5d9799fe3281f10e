#pragma once

#include <string_view>

namespace vellora {

// `text` without the characters of Unicode's White_Space property at either end (spaces, tabs,
// line breaks, U+0085, U+00A0, U+3000 and the other Unicode spaces). Bytes that are not UTF-8
// are not white space and stay.
std::string_view trim_white_space(std::string_view text);

} // namespace vellora

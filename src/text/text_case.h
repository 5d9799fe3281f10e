#pragma once

#include <string>
#include <string_view>

namespace vellora {

// The full Unicode lower-case mapping of UTF-8 text, the same in every locale ("İ" becomes
// "i̇", "ΑΣ" becomes "ασ"). Bytes that are not UTF-8 come back as U+FFFD.
std::string lower_case(std::string_view text);

// Whether `haystack`, lower-cased, contains `lowered_needle` (already lower-cased).
bool contains_lowered(std::string_view haystack, std::string_view lowered_needle);

} // namespace vellora

namespace vellora {

// The first character (code point) of UTF-8 text in its full Unicode upper-case mapping, which
// may be longer than one character ("ß" becomes "SS"); empty for empty text. A malformed first
// sequence comes back as U+FFFD.
std::string upper_case_first_character(std::string_view text);

} // namespace vellora

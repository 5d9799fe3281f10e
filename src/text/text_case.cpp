/*
 * Changes case through ICU's full mappings in the root locale, going from UTF-8 to UTF-16 and
 * back, with a byte-wise shortcut for lower-casing pure ASCII. The search lowers its haystack by
 * the same function that callers use for the needle, so both sides compare byte for byte.
 */
#include "text/text_case.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace vellora {

namespace {
bool is_ascii(std::string_view text)
{
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}
} // namespace

std::string lower_case(std::string_view text)
{
    // ASCII needs no tables, and most cells are ASCII.
    if (is_ascii(text)) {
        std::string lowered(text);
        for (char& c : lowered) {
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        }
        return lowered;
    }
    icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    unicode.toLower(icu::Locale::getRoot());
    std::string lowered;
    unicode.toUTF8String(lowered);
    return lowered;
}

bool contains_lowered(std::string_view haystack, std::string_view lowered_needle)
{
    // An empty needle matches everything, without the cost of lowering the haystack.
    if (lowered_needle.empty())
        return true;
    return lower_case(haystack).find(lowered_needle) != std::string::npos;
}

} // namespace vellora

namespace vellora {

std::string upper_case_first_character(std::string_view text)
{
    if (text.empty())
        return {};
    icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // moveIndex32 steps over a whole code point, so a character stored as a surrogate pair is not
    // cut in half.
    icu::UnicodeString first(unicode, 0, unicode.moveIndex32(0, 1));
    first.toUpper(icu::Locale::getRoot());
    std::string upper;
    first.toUTF8String(upper);
    return upper;
}

} // namespace vellora

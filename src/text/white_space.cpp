/*
 * Moves inward from both ends, one code point at a time, until a character is not white space. The
 * result views the caller's text and is empty when everything was white space.
 */
#include "text/white_space.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace vellora {

std::string_view trim_white_space(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());

    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 character = 0;
        // Ill-formed bytes give a negative character, which ends the trimming.
        U8_NEXT(bytes, next, length, character);
        if (character < 0 || !u_isUWhiteSpace(character))
            break;
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t previous = end;
        UChar32 character = 0;
        // Bounded by start, so the backward step cannot enter what was already trimmed from the
        // front.
        U8_PREV(bytes, start, previous, character);
        if (character < 0 || !u_isUWhiteSpace(character))
            break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

} // namespace vellora

/*
 * Walks the text once from the front, taking one whole sequence per turn. The lead byte fixes the
 * sequence's length and the range of its second byte; later bytes only have to be continuation
 * bytes. The first violation ends the walk with false, and empty text is valid.
 */
#include "storage/utf8.h"

#include <cstddef>

namespace vellora::storage {

bool is_valid_utf8(std::string_view text)
{
    std::size_t index = 0;
    while (index < text.size()) {
        const auto lead = static_cast<unsigned char>(text[index]);
        if (lead < 0x80) {
            ++index;
            continue;
        }
        std::size_t length = 0;
        // The allowed range of the second byte is what rules out overlong forms (E0, F0),
        // surrogates (ED) and code points beyond U+10FFFF (F4).
        unsigned char second_low = 0x80;
        unsigned char second_high = 0xBF;
        // C0 and C1 are left out because they could only start overlong forms of ASCII.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                second_low = 0xA0;
            if (lead == 0xED)
                second_high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                second_low = 0x90;
            if (lead == 0xF4)
                second_high = 0x8F;
        } else {
            return false;
        }
        // index is below the size here, so the subtraction cannot wrap, and the reads below stay
        // in range: E2 82 at the end leaves 2 bytes where 3 are needed.
        if (text.size() - index < length)
            return false;
        const auto second = static_cast<unsigned char>(text[index + 1]);
        if (second < second_low || second > second_high)
            return false;
        for (std::size_t offset = 2; offset < length; ++offset) {
            const auto next = static_cast<unsigned char>(text[index + offset]);
            if (next < 0x80 || next > 0xBF)
                return false;
        }
        index += length;
    }
    return true;
}

} // namespace vellora::storage

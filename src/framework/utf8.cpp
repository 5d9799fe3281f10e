/*
 * Checks and repairs UTF-8 text. utf8_sequence_length() judges a single sequence, and the other
 * two functions walk the text by its result: is_valid_utf8() stops at the first 0, while
 * with_replacement_characters() substitutes one byte and goes on.
 */
#include "framework/utf8.h"

namespace vellora::framework {

// `at` must be less than the text's size, as the lead byte is read unchecked. E2 82 AC gives 3; E0
// 80 80 gives 0, because after E0 the second byte must be at least A0.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return 1;
    // The allowed range of the second byte is what rules out overlong forms (E0, F0), surrogates
    // (ED) and code points beyond U+10FFFF (F4).
    std::size_t length = 0;
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        second_low = lead == 0xE0 ? 0xA0 : 0x80;
        second_high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        second_low = lead == 0xF0 ? 0x90 : 0x80;
        second_high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        // Continuation bytes (80 to BF), C0, C1 and everything above F4 cannot start a sequence.
        return 0;
    }
    // The length test comes first, so a sequence cut off by the end of the text is refused before
    // its missing bytes are read.
    if (text.size() - at < length || byte(at + 1) < second_low || byte(at + 1) > second_high)
        return 0;
    for (std::size_t offset = 2; offset < length; ++offset) {
        if (byte(at + offset) < 0x80 || byte(at + offset) > 0xBF)
            return 0;
    }
    return length;
}

bool is_valid_utf8(std::string_view text)
{
    for (std::size_t index = 0; index < text.size();) {
        const std::size_t length = utf8_sequence_length(text, index);
        if (length == 0)
            return false;
        index += length;
    }
    return true;
}

std::string with_replacement_characters(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (std::size_t index = 0; index < text.size();) {
        const std::size_t length = utf8_sequence_length(text, index);
        if (length == 0) {
            result += "\xEF\xBF\xBD";
            // Moving on by a single byte keeps a good character that follows a broken lead: E2 41
            // becomes U+FFFD and "A".
            ++index;
        } else {
            result.append(text.substr(index, length));
            index += length;
        }
    }
    return result;
}

} // namespace vellora::framework

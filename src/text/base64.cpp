/*
 * Packs three bytes at a time into a 24-bit group and writes it as four 6-bit digits, then pads
 * what is left over to a full four.
 */
#include "text/base64.h"

#include <cstdint>

namespace vellora {

std::string base64(std::string_view bytes)
{
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t at = 0;
    for (; at + 3 <= bytes.size(); at += 3) {
        // Without the unsigned char step a byte from 0x80 up could sign-extend over its
        // neighbours' bits.
        const std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 16 |
            static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
            static_cast<unsigned char>(bytes[at + 2]);
        out += kDigits[group >> 18 & 63];
        out += kDigits[group >> 12 & 63];
        out += kDigits[group >> 6 & 63];
        out += kDigits[group & 63];
    }
    const std::size_t left = bytes.size() - at;
    // "M" gives "TQ==" and "Ma" gives "TWE=".
    if (left > 0) {
        std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 16;
        if (left == 2)
            group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
        out += kDigits[group >> 18 & 63];
        out += kDigits[group >> 12 & 63];
        out += left == 2 ? kDigits[group >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

} // namespace vellora

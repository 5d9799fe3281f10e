/*
 * Converts strictly between UTF-8 and UTF-16. Both directions call the Windows converter twice,
 * once to measure and once to fill a string of exactly that size, and give nothing on failure. The
 * way to UTF-8 first runs its own surrogate check.
 */
#include "platform/windows/wide_text.h"

#include <windows.h>

#include <climits>

namespace vellora::platform {

std::optional<std::wstring> to_wide(std::string_view utf8)
{
    // The converter rejects a zero length, so empty text must succeed here.
    if (utf8.empty())
        return std::wstring();
    // The converter takes an int length; a larger size would not survive the cast.
    if (utf8.size() > INT_MAX)
        return std::nullopt;
    const int length = static_cast<int>(utf8.size());
    // The explicit length keeps a terminator out of the count: four bytes encoding one emoji need
    // two units.
    const int needed = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, nullptr, 0);
    if (needed <= 0)
        return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(needed), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, wide.data(), needed) != needed)
        return std::nullopt;
    return wide;
}

std::optional<std::string> to_utf8(std::wstring_view utf16)
{
    if (utf16.empty())
        return std::string();
    if (utf16.size() > INT_MAX || !is_valid_utf16(utf16))
        return std::nullopt;
    const int length = static_cast<int>(utf16.size());
    const int needed =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0)
        return std::nullopt;
    std::string utf8(static_cast<std::size_t>(needed), '\0');
    if (WideCharToMultiByte(
            CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), length, utf8.data(), needed, nullptr, nullptr) != needed)
        return std::nullopt;
    return utf8;
}

// Checked by hand, so the answer does not hang on how a converter treats its flags: a high
// surrogate must be followed by a low one, and a low one must follow a high one.
bool is_valid_utf16(std::wstring_view utf16)
{
    for (std::size_t index = 0; index < utf16.size(); ++index) {
        const auto unit = static_cast<char16_t>(utf16[index]);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // A high surrogate at the very end has no partner, and this test also keeps the next
            // read in bounds.
            if (index + 1 == utf16.size())
                return false;
            const auto next = static_cast<char16_t>(utf16[index + 1]);
            if (next < 0xDC00 || next > 0xDFFF)
                return false;
            // Steps over the low half: in D83D DE00, visiting DE00 by itself would reject a valid
            // pair.
            ++index;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

} // namespace vellora::platform

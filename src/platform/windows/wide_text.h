#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vellora::platform {

// UTF-8 to the UTF-16 of the wide Windows calls and back. Text that is not valid in its encoding
// (a stray byte, an unpaired surrogate) gives nothing rather than a replacement character, so a
// name is never silently changed into another one.
std::optional<std::wstring> to_wide(std::string_view utf8);
std::optional<std::string> to_utf8(std::wstring_view utf16);

bool is_valid_utf16(std::wstring_view utf16);

} // namespace vellora::platform

#include "platform/windows/known_folder.h"

#include "platform/windows/wide_text.h"

#include <memory>

namespace vellora::platform {

std::optional<std::filesystem::path> KnownLocalAppDataFolder::locate() const
{
    PWSTR answer = nullptr;
    const HRESULT result = lookup_(FOLDERID_LocalAppData, 0, nullptr, &answer);
    // The shell allocates the answer even when the call fails; it is freed either way.
    const std::unique_ptr<wchar_t, decltype(&CoTaskMemFree)> owned(answer, &CoTaskMemFree);
    if (FAILED(result) || !answer || !answer[0])
        return std::nullopt;
    const std::wstring_view folder(answer);
    if (!is_valid_utf16(folder))
        return std::nullopt;
    return std::filesystem::path(std::wstring(folder));
}

KnownLocalAppDataFolder& known_local_app_data_folder()
{
    static auto* folder = new KnownLocalAppDataFolder();
    return *folder;
}

} // namespace vellora::platform

#pragma once

#include "platform/local_app_data.h"

#include <windows.h>

#include <shlobj.h>

namespace vellora::platform {

// The local application-data known folder (%LOCALAPPDATA%, e.g. C:\Users\<name>\AppData\Local),
// asked of the shell on every call. A failed call, or an answer that is not valid UTF-16 (an
// unpaired surrogate), counts as no answer.
class KnownLocalAppDataFolder final : public LocalAppDataFolder {
public:
    // The shell's own lookup; another function of the same shape stands in for it in tests that
    // need the call to fail or to answer with a broken name.
    using Lookup = HRESULT(WINAPI*)(REFKNOWNFOLDERID folder, DWORD flags, HANDLE token, PWSTR* path);

    explicit KnownLocalAppDataFolder(Lookup lookup = &SHGetKnownFolderPath) : lookup_(lookup) {}

    std::optional<std::filesystem::path> locate() const override;

private:
    Lookup lookup_;
};

// The process's instance; it lives until the process ends.
KnownLocalAppDataFolder& known_local_app_data_folder();

} // namespace vellora::platform

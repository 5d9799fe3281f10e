#pragma once

#include <filesystem>
#include <optional>

namespace vellora::platform {

// Where the current user's per-machine application data lives: the local application-data known
// folder on Windows, the XDG config folder on Linux.
class LocalAppDataFolder {
public:
    LocalAppDataFolder() = default;
    LocalAppDataFolder(const LocalAppDataFolder&) = delete;
    LocalAppDataFolder& operator=(const LocalAppDataFolder&) = delete;
    virtual ~LocalAppDataFolder() = default;

    // The folder, or nothing when the system cannot say or its answer is not valid Unicode text.
    // The folder itself may not exist yet.
    virtual std::optional<std::filesystem::path> locate() const = 0;
};

// The process's lookup: installed once by the program at start (or by a test), read from any
// thread. Null while none is installed, which callers treat like a lookup that found nothing.
LocalAppDataFolder* local_app_data_folder();
void set_local_app_data_folder(LocalAppDataFolder* folder);

} // namespace vellora::platform

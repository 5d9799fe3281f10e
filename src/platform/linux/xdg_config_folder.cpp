#include "platform/linux/xdg_config_folder.h"

#include <glib.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace vellora::platform {

namespace {

// HOME wins over the password database, as in every other program the user runs.
std::optional<std::string> home_folder()
{
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return std::string(home);

    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    if (!found->pw_dir || found->pw_dir[0] != '/')
        return std::nullopt;
    return std::string(found->pw_dir);
}

} // namespace

std::optional<std::filesystem::path> XdgConfigFolder::locate() const
{
    std::string folder;
    // The base-directory rules say a relative value is invalid and must be ignored.
    if (const char* configured = std::getenv("XDG_CONFIG_HOME"); configured && configured[0] == '/') {
        folder = configured;
    } else {
        auto home = home_folder();
        if (!home)
            return std::nullopt;
        folder = *home + "/.config";
    }
    // File names are bytes on Linux; a folder name that is not text could not be shown or carried
    // through the rest of the program faithfully, so it counts as no answer.
    if (!g_utf8_validate(folder.data(), static_cast<gssize>(folder.size()), nullptr))
        return std::nullopt;
    return std::filesystem::path(folder);
}

XdgConfigFolder& xdg_config_folder()
{
    static auto* folder = new XdgConfigFolder();
    return *folder;
}

} // namespace vellora::platform

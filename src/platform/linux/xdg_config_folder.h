#pragma once

#include "platform/local_app_data.h"

namespace vellora::platform {

// The XDG base-directory answer to "where does per-user configuration go":
// $XDG_CONFIG_HOME when it is set to an absolute path, else ~/.config. The environment is read on
// every call (unlike GLib's cached g_get_user_config_dir), so a change is seen at once.
class XdgConfigFolder final : public LocalAppDataFolder {
public:
    std::optional<std::filesystem::path> locate() const override;
};

// The process's instance; it lives until the process ends.
XdgConfigFolder& xdg_config_folder();

} // namespace vellora::platform

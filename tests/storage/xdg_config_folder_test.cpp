/*
 * Checks how the config folder is derived from XDG_CONFIG_HOME, then HOME, then the password
 * database, and that text which isn't valid UTF-8 yields no folder. Each table row sets both
 * variables through guards and compares one lookup.
 */
#include "platform/linux/xdg_config_folder.h"

#include "storage_test_support.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

namespace vellora {
namespace {

using storage_testing::ScopedEnvironment;

std::string password_database_home()
{
    // getpwuid returns null when the user has no entry.
    const passwd* entry = ::getpwuid(::getuid());
    return entry ? entry->pw_dir : "";
}

TEST(XdgConfigFolder, FollowsTheBaseDirectoryRulesAndRefusesNamesThatAreNotText)
{
    struct Case {
        const char* name;
        std::optional<std::string> config_home;
        std::optional<std::string> home;
        std::optional<std::filesystem::path> located;
    };
    // A lone \xE9 lacks its continuation bytes, and \xED\xA0\x80 would encode U+D800, which UTF-8
    // forbids. Neither falls back to the valid HOME.
    const Case cases[] = {
        {"XDG_CONFIG_HOME wins", "/srv/config", "/home/ada", "/srv/config"},
        {"non-ASCII text is fine", "/home/\xE7\x94\xA8/conf", "/home/ada", "/home/\xE7\x94\xA8/conf"},
        {"empty means unset", "", "/home/ada", "/home/ada/.config"},
        {"unset", std::nullopt, "/home/ada", "/home/ada/.config"},
        {"a relative XDG_CONFIG_HOME is ignored", "relative/config", "/home/ada", "/home/ada/.config"},
        {"no HOME: the password database", std::nullopt, std::nullopt, password_database_home() + "/.config"},
        {"XDG_CONFIG_HOME not UTF-8", "/srv/caf\xE9", "/home/ada", std::nullopt},
        {"HOME not UTF-8", std::nullopt, "/home/caf\xE9", std::nullopt},
        {"an encoded surrogate is not text", "/srv/\xED\xA0\x80", "/home/ada", std::nullopt},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Both guards end with each pass, so no row sees another's values.
        ScopedEnvironment config_home("XDG_CONFIG_HOME", test.config_home);
        ScopedEnvironment home("HOME", test.home);
        EXPECT_EQ(platform::xdg_config_folder().locate(), test.located);
    }
}

} // namespace
} // namespace vellora

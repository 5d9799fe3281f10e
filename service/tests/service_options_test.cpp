/*
 * Checks how command-line arguments and environment variables become the service's options, and
 * what is refused. Arguments are passed as a list and the environment as a lookup function, so the
 * tests neither read nor change the real process environment. A parse gives either options or an
 * error text, which is why tests assert that the options exist before they look inside, and print
 * the error if they don't.
 */
#include "service_harness.h"
#include "service_options.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace vellora::service::testing {
namespace {

// The returned function owns the map, so it stays usable after the call. A name that is not in the
// map counts as unset, which lets each test list just the variables it cares about.
Environment environment_of(std::map<std::string, std::string> values)
{
    return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
        const auto found = values.find(name);
        return found == values.end() ? std::nullopt : std::optional(found->second);
    };
}

TEST(ServiceOptions, DefaultsListenOnTheProgramsPortWithDataUnderXdgDataHome)
{
    // Both variables are set to show that XDG_DATA_HOME wins. The second parse drops it and falls
    // back to .local/share under HOME.
    const auto parsed = parse_options({}, environment_of({{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/u"}}));
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(parsed.options->host, "127.0.0.1");
    EXPECT_EQ(parsed.options->port, 47600);
    EXPECT_EQ(parsed.options->data_folder, "/x/data/vellora-service");
    // Without a model or mail setting these stay empty, so neither feature is configured by
    // default.
    EXPECT_FALSE(parsed.options->model);
    EXPECT_FALSE(parsed.options->smtp);
    EXPECT_EQ(parsed.options->policy.daily_limits.at("starter"), 50u);

    const auto without_xdg = parse_options({}, environment_of({{"HOME", "/home/u"}}));
    EXPECT_EQ(without_xdg.options->data_folder, "/home/u/.local/share/vellora-service");
}

TEST(ServiceOptions, CommandLineWinsOverEnvironment)
{
    // Both spellings are covered, "--data=/d" and a name followed by its value. The repeated
    // --daily-limit adds to the earlier one: starter and team survive when pro arrives.
    const auto parsed = parse_options(
        {"--listen", "[::1]:0", "--data=/d", "--daily-limit", "starter=3,team=9", "--daily-limit", "pro=1"},
        environment_of(
            {{"VELLORA_SERVICE_LISTEN", "0.0.0.0:1"}, {"VELLORA_SERVICE_DATA", "/e"}, {"VELLORA_LINK_LIMIT", "2"}}));
    ASSERT_TRUE(parsed.options) << parsed.error;
    // The brackets separate an IPv6 address from its port and are not part of the host. Port 0 is
    // accepted.
    EXPECT_EQ(parsed.options->host, "::1");
    EXPECT_EQ(parsed.options->port, 0);
    EXPECT_EQ(parsed.options->data_folder, "/d");
    EXPECT_EQ(parsed.options->policy.daily_limits.at("starter"), 3u);
    EXPECT_EQ(parsed.options->policy.daily_limits.at("team"), 9u);
    EXPECT_EQ(parsed.options->policy.daily_limits.at("pro"), 1u);
    // The link limit is given in the environment alone, so it shows that a variable still counts
    // when no argument overrides it.
    EXPECT_EQ(parsed.options->policy.link_requests_per_email_per_hour, 2);
}

TEST(ServiceOptions, RefusesWhatCannotWork)
{
    const auto home = environment_of({{"HOME", "/h"}});
    // The lists cover, among others, an address without a host, a port above 65535, an option
    // without its value, an unknown option, zero or negative numbers, plain http to a remote
    // model, a model URL without a model name, a missing key file, an unsupported database scheme,
    // and an empty entry between two commas. HOME is set for all of them, so a missing data folder
    // cannot be the reason for the refusal.
    const std::vector<std::vector<std::string>> refused = {
        {"--listen", "47600"},
        {"--listen", "127.0.0.1:99999"},
        {"--listen"},
        {"--port", "1"},
        {"--threads", "0"},
        {"--daily-limit", "starter"},
        {"--daily-limit", "starter=-1"},
        {"--model-url", "http://models.example.com/v1", "--model", "m"},
        {"--model-url", "https://models.example.com/v1"},
        {"--model-url", "https://models.example.com/v1", "--model", "m", "--model-key-file", "/no/such/file"},
        {"--smtp-url", "smtps://mail.example.com"},
        {"--database", "/var/lib/vellora/service.sqlite3"},
        {"--database", "mysql://db.example.com/vellora"},
        {"--database-connections", "0"},
        {"--allowed-host", "vellora.example.com:443"},
        {"--allowed-host", "a.example.com,,b.example.com"},
    };
    for (const auto& arguments : refused) {
        const auto parsed = parse_options(arguments, home);
        EXPECT_FALSE(parsed.options) << arguments[0];
        EXPECT_FALSE(parsed.error.empty()) << arguments[0];
    }
    // With neither HOME nor XDG_DATA_HOME there is no place for the data, so even an empty command
    // line is refused.
    EXPECT_FALSE(parse_options({}, environment_of({})).options);
    EXPECT_TRUE(parse_options({"--help"}, home).help);
}

TEST(ServiceOptions, ModelSettingsComeFromTheEnvironmentWithTheKeyFromAFile)
{
    ScratchFolder folder;
    const auto key_file = folder.path() / "key";
    // The temporary stream is destroyed at the end of this statement, which writes and closes the
    // file before parse_options reads it.
    std::ofstream(key_file) << "sk-from-file\n";
    const auto parsed = parse_options({"--model-key-file", key_file.string()},
        environment_of({{"HOME", "/h"}, {"VELLORA_MODEL_URL", "https://models.example.com/v1/"},
            {"VELLORA_MODEL", "small"}, {"VELLORA_MODEL_KEY", "sk-from-environment"}}));
    ASSERT_TRUE(parsed.options) << parsed.error;
    ASSERT_TRUE(parsed.options->model);
    // A base URL gets "chat/completions" appended without doubling the slash. The loopback case
    // below already has the full path and stays as it is.
    EXPECT_EQ(parsed.options->model->url, "https://models.example.com/v1/chat/completions");
    EXPECT_EQ(parsed.options->model->model, "small");
    // The file wins over VELLORA_MODEL_KEY, and the newline at its end is not part of the key.
    EXPECT_EQ(parsed.options->model->key, "sk-from-file");
    // The model name is also copied into the policy.
    EXPECT_EQ(parsed.options->policy.model_name, "small");

    // Plain http is accepted here because the host is local, while the same scheme with a remote
    // host is among the refused cases above.
    const auto loopback = parse_options({"--model-url", "http://localhost:8080/v1/chat/completions", "--model", "m"},
        environment_of({{"HOME", "/h"}, {"VELLORA_MODEL_KEY", "sk-env"}}));
    ASSERT_TRUE(loopback.options) << loopback.error;
    EXPECT_EQ(loopback.options->model->url, "http://localhost:8080/v1/chat/completions");
    EXPECT_EQ(loopback.options->model->key, "sk-env");
}

TEST(ServiceOptions, SharedDatabaseAndAllowedHostsComeFromTheEnvironment)
{
    // One setting comes from the arguments and two from the environment, so both sources are
    // combined in a single parse.
    const auto parsed = parse_options({"--database-connections", "4"},
        environment_of({{"HOME", "/h"}, {"VELLORA_SERVICE_DATABASE", "postgresql://team@db.example.com/vellora"},
            {"VELLORA_SERVICE_ALLOWED_HOSTS", "Vellora.Example.com,10.0.0.5"}}));
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(parsed.options->database_url, "postgresql://team@db.example.com/vellora");
    EXPECT_EQ(parsed.options->database_connections, 4);
    // The list is split at the comma and host names are turned to lower case.
    EXPECT_EQ(parsed.options->allowed_hosts, (std::vector<std::string>{"vellora.example.com", "10.0.0.5"}));

    const auto embedded = parse_options({}, environment_of({{"HOME", "/h"}}));
    ASSERT_TRUE(embedded.options) << embedded.error;
    // An empty URL means that no shared database was configured.
    EXPECT_TRUE(embedded.options->database_url.empty());
    EXPECT_TRUE(embedded.options->allowed_hosts.empty());
}

TEST(ServiceOptions, HelpNamesEveryOptionAndVariable)
{
    const std::string help = help_text();
    // Some names carry a trailing space or bracket so that a longer name cannot satisfy the
    // search. "--model" alone would be found inside "--model-url", and "VELLORA_MODEL" inside
    // "VELLORA_MODEL_URL". An option added to the parser needs its name added here as well, since
    // the list is written by hand.
    for (const char* name :
        {"--listen", "--data", "--public-url", "--daily-limit", "--link-limit", "--threads", "--model-url", "--model ",
            "--model-key-file", "--model-timeout", "--smtp-url", "--smtp-from", "--smtp-user", "--smtp-password-file",
            "VELLORA_SERVICE_LISTEN", "VELLORA_SERVICE_DATA", "VELLORA_SERVICE_PUBLIC_URL", "VELLORA_DAILY_LIMITS",
            "VELLORA_LINK_LIMIT", "VELLORA_SERVICE_THREADS", "VELLORA_MODEL_URL", "VELLORA_MODEL]",
            "VELLORA_MODEL_KEY_FILE", "VELLORA_MODEL_KEY]", "VELLORA_MODEL_TIMEOUT", "VELLORA_SMTP_URL",
            "VELLORA_SMTP_FROM", "VELLORA_SMTP_USER", "VELLORA_SMTP_PASSWORD_FILE", "VELLORA_SMTP_PASSWORD]",
            "XDG_DATA_HOME", "--database ", "--database-connections", "--allowed-host", "VELLORA_SERVICE_DATABASE]",
            "VELLORA_SERVICE_DATABASE_CONNECTIONS", "VELLORA_SERVICE_ALLOWED_HOSTS"}) {
        EXPECT_NE(help.find(name), std::string::npos) << name;
    }
}

} // namespace
} // namespace vellora::service::testing

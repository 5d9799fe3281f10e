#pragma once

#include "framework/run_blocking.h"
#include "framework/task.h"
#ifdef _WIN32
#include "platform/local_app_data.h"
#include "platform/windows/credential_store.h"
#else
#include "platform/linux/libsecret_store.h"
#endif
#include "records/records.h"
#include "support/run_task.h"
#include "support/temporary_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace vellora {
// Lets failing comparisons show the record's fields rather than its bytes.
void PrintTo(const AppSettings& settings, std::ostream* out);
} // namespace vellora

namespace vellora::storage_testing {

using TemporaryFolder = testing_support::TemporaryFolder;

// The platform's own secret store, which the settings tests run against.
#ifdef _WIN32
using PlatformSecretStore = platform::CredentialStore;
#else
using PlatformSecretStore = platform::LibsecretStore;
#endif

// Sets (or, with nothing, unsets) an environment variable until the guard goes away.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, std::optional<std::string> value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, std::string_view text);
std::vector<std::string> file_names_in(const std::filesystem::path& folder);

// Runs `function` on the blocking pool, as the program's code does, and returns its result.
template <class Function>
framework::Task<std::invoke_result_t<Function&>> blocking_task(Function function)
{
    auto call = framework::run_blocking(std::move(function));
    co_return co_await call;
}
template <class Function>
auto on_pool(Function function)
{
    return testing_support::run_to_completion(blocking_task(std::move(function)));
}

bool in_child_process();

#ifndef _WIN32
// Runs the current test again in a new process of this test program, with the environment
// changed as given (a missing value unsets the variable), optionally under a launcher command.
// Inside, in_child_process() is true. The child gets a generous three minutes before it is
// killed, so a call that never returns fails the test instead of hanging the run.
struct ChildRun {
    bool passed = false;
    std::string output;
};
using EnvironmentChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;
ChildRun rerun_in_child(const EnvironmentChanges& changes, const std::vector<std::string>& launcher = {});
#endif

// A temporary config folder ($XDG_CONFIG_HOME) and a secret-store namespace of this test's own in
// the session's keyring, both installed as the process's; the shared state starts at defaults.
// A rerun of the test in a child process keeps working in its parent's config folder. On Windows
// the namespace is in the user's credential store, and the folder stands in for the local
// application-data folder, which the shell cannot be asked to place elsewhere for one process.
class SettingsStoreTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    const std::filesystem::path& config_folder() const { return config_folder_; }
    // Points the application-data lookup at another folder for the rest of the test;
    // config_folder() stays the test's own.
    void use_config_folder(const std::filesystem::path& folder);
    std::filesystem::path settings_file() const { return config_folder_ / "Vellora-AI" / "settings.json"; }
    void write_settings_file(std::string_view text);
    std::string settings_file_text() const { return read_text(settings_file()); }
    PlatformSecretStore& secrets() { return *secrets_; }
    // The application name the secret store's entries of this test are kept under.
    const std::string& secret_store_application() const { return application_; }

    AppSettings load();
    void save(AppSettings settings);

    // What the secret store holds for this test, read on the pool.
    std::optional<std::string> stored_credential();
    std::optional<platform::ApiKeys> stored_api_keys();

private:
    std::optional<TemporaryFolder> own_config_folder_;
    std::filesystem::path config_folder_;
    std::unique_ptr<ScopedEnvironment> config_variable_;
    std::string application_;
    std::unique_ptr<PlatformSecretStore> secrets_;
#ifdef _WIN32
    std::unique_ptr<platform::LocalAppDataFolder> folder_lookup_;
#endif
};

// A signed-in record with every field away from its default.
AppSettings signed_in_record();

} // namespace vellora::storage_testing

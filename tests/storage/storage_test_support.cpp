/*
 * Isolates storage tests from the user's real settings and secrets. SetUp picks a config folder,
 * points the platform's lookup at it, installs a secret store under a name of its own and resets
 * the shared state; TearDown empties the store and uninstalls both. On Linux, rerun_in_child
 * starts this same program filtered to the running test and sets a marker variable, which sends
 * the fixture down different branches in the second process. Environment variables belong to the
 * whole process, so guards on the same variable must end in reverse order of creation.
 */
#include "storage_test_support.h"

#include "app_state/shared_state.h"
#include "platform/local_app_data.h"
#ifndef _WIN32
#include "platform/linux/xdg_config_folder.h"
#endif
#include "storage/settings_store.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <thread>

#ifdef _WIN32
#include <process.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace vellora {

// Must stay in the namespace of AppSettings, because googletest finds it by argument-dependent
// lookup. PrintToString quotes strings, so an empty one shows as "" instead of vanishing.
void PrintTo(const AppSettings& settings, std::ostream* out)
{
    *out << "{license_key: " << testing::PrintToString(settings.license_key)
         << ", email: " << testing::PrintToString(settings.email) << ", tier: " << testing::PrintToString(settings.tier)
         << ", pool_remaining: " << settings.pool_remaining << ", daily_requests_used: " << settings.daily_requests_used
         << ", daily_requests_limit: " << settings.daily_requests_limit << ", language: "
         << testing::PrintToString(settings.language) << ", api_keys: " << testing::PrintToString(settings.api_keys)
         << ", chat_code_run: " << (settings.chat_code_run == ChatCodeRun::after_review ? "after_review" : "at_once")
         << ", dask_cluster: " << testing::PrintToString(settings.dask_cluster) << ", open_on_cluster: "
         << (settings.open_on_cluster == OpenOnCluster::always ? "always" : "when_larger") << "}";
}

} // namespace vellora

namespace vellora::storage_testing {

namespace {

// Only its presence counts, not its value.
constexpr const char* child_marker = "VELLORA_STORAGE_TEST_CHILD";

void set_variable(const std::string& name, const std::optional<std::string>& value)
{
#ifdef _WIN32
    // An empty value removes the variable.
    ::_putenv_s(name.c_str(), value ? value->c_str() : "");
#else
    // Unlike on Windows, an empty string stays a set variable here, distinct from an unset one.
    // The 1 makes setenv overwrite an existing value.
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
#endif
}

// Keeps names made by test processes running at the same time apart.
std::string process_number()
{
#ifdef _WIN32
    return std::to_string(::_getpid());
#else
    return std::to_string(::getpid());
#endif
}

#ifdef _WIN32
// Names one fixed folder, the test's own.
class FixedFolder final : public platform::LocalAppDataFolder {
public:
    explicit FixedFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}
    std::optional<std::filesystem::path> locate() const override { return folder_; }

private:
    std::filesystem::path folder_;
};
#endif

} // namespace

ScopedEnvironment::ScopedEnvironment(std::string name, std::optional<std::string> value) : name_(std::move(name))
{
    // Copied before the change, because setting the variable may invalidate the pointer getenv
    // returned. A variable that was unset leaves previous_ empty, and the destructor then unsets
    // it again.
    if (const char* previous = std::getenv(name_.c_str()))
        previous_ = previous;
    set_variable(name_, value);
}

ScopedEnvironment::~ScopedEnvironment() { set_variable(name_, previous_); }

std::string read_text(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that can't be opened throws, so it can't be mistaken for an empty one, which gives
    // "".
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const std::filesystem::path& path, std::string_view text)
{
    // Lets a test write a settings file before the program has created its folder.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Flushing here brings out errors on buffered data; the stream's destructor would swallow
    // them.
    if (!out.flush())
        throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::string> file_names_in(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified, so sorting makes the result comparable with a fixed list.
    // Subfolders are listed by name but not entered.
    std::sort(names.begin(), names.end());
    return names;
}

bool in_child_process() { return std::getenv(child_marker) != nullptr; }

namespace {

// A pool job hands its result to the main executor and only then tells it that the job is over.
// Waiting here until every job has told it keeps the test program from destroying the executor
// (at the end of main) while a pool thread is still about to call it.
class LetPoolJobsFinish : public testing::Environment {
public:
    void TearDown() override { testing_support::executor().run_until_idle(); }
};

// The initializer runs before main, which registers the environment in any program linking this
// code. googletest owns the object and deletes it; the variable exists only to trigger the call.
[[maybe_unused]] testing::Environment* const let_pool_jobs_finish =
    testing::AddGlobalTestEnvironment(new LetPoolJobsFinish);

} // namespace

#ifndef _WIN32
// Call it only from a running test: outside one, current_test_info() returns null.
ChildRun rerun_in_child(const EnvironmentChanges& changes, const std::vector<std::string>& launcher)
{
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    std::vector<std::string> arguments = launcher;
    // Resolved now, since /proc/self opened by a launcher would mean the launcher itself. The
    // launcher's words come first, so {"run", "--"} gives: run -- <program>
    // --gtest_filter=Suite.Name.
    arguments.push_back(std::filesystem::read_symlink("/proc/self/exe").string());
    arguments.push_back(std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name());

    // A map holds one entry per name, so a change replaces the inherited value instead of adding a
    // duplicate.
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text(*entry);
        // Splits at the first equals sign only: "A=b=c" becomes A with the value "b=c".
        const auto equals = text.find('=');
        if (equals != std::string_view::npos)
            variables[std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
    }
    for (const auto& [name, value] : changes) {
        if (value)
            variables[name] = *value;
        else
            variables.erase(name);
    }
    // Set after the caller's changes, so they can't remove it.
    variables[child_marker] = "1";

    // Everything the child needs is built before fork: after it, only async-signal-safe calls.
    std::vector<std::string> environment_texts;
    for (const auto& [name, value] : variables)
        environment_texts.push_back(name + "=" + value);
    // These pointers lead into the strings of arguments and, for envp, environment_texts; neither
    // vector may change until exec. Both arrays end with a null pointer, as exec requires.
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& text : environment_texts)
        envp.push_back(text.data());
    envp.push_back(nullptr);

    // Output goes to a file, not a pipe: daemons a launcher starts may outlive the child and
    // would keep a pipe open.
    std::string output_path = (std::filesystem::temp_directory_path() / "vellora-child-XXXXXX").string();
    // mkstemp replaces the X's in place, so output_path then names the real file for reading and
    // removal.
    const int output = ::mkstemp(output_path.data());
    if (output < 0)
        throw std::runtime_error("cannot create the child's output file");

    const pid_t child = ::fork();
    // The child leads a new process group, so the kill of -child below also reaches what a
    // launcher started in that group. If exec fails, 127 makes the run count as not passed.
    if (child == 0) {
        ::setpgid(0, 0);
        ::dup2(output, STDOUT_FILENO);
        ::dup2(output, STDERR_FILENO);
        ::execvpe(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(output);

    int status = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    bool killed = false;
    // With WNOHANG, 0 means still running; once the child has ended, the call reaps it and fills
    // status.
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > give_up) {
            ::kill(-child, SIGKILL);
            ::waitpid(child, &status, 0);
            killed = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    ChildRun run;
    run.output = read_text(output_path);
    std::filesystem::remove(output_path);
    if (killed)
        run.output += "\n[the child did not finish within three minutes and was killed]";
    // Death by a signal fails as well, since WIFEXITED is then false.
    run.passed = !killed && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}
#endif

void SettingsStoreTest::SetUp()
{
    const char* inherited = std::getenv("XDG_CONFIG_HOME");
    // The parent's fixture exported its folder in this variable. own_config_folder_ stays empty in
    // the child, so the folder is left for the parent to remove.
    if (in_child_process() && inherited) {
        config_folder_ = inherited;
    } else {
        own_config_folder_.emplace();
        config_folder_ = own_config_folder_->path();
    }
#ifdef _WIN32
    folder_lookup_ = std::make_unique<FixedFolder>(config_folder_);
    platform::set_local_app_data_folder(folder_lookup_.get());
#else
    config_variable_ = std::make_unique<ScopedEnvironment>("XDG_CONFIG_HOME", config_folder_.string());
    platform::set_local_app_data_folder(&platform::xdg_config_folder());
#endif

    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    // For example, process 4242 running test Saves gets "vellora-test-4242-Saves". A child has
    // another process number and so another name.
    application_ = "vellora-test-" + process_number() + "-" + test->name();
    secrets_ = std::make_unique<PlatformSecretStore>(application_);
    platform::set_secret_store(secrets_.get());

    // This state outlives a single test, so values left by an earlier one are cleared.
    shared_settings().set(AppSettings{});
    current_language().set("en");
}

void SettingsStoreTest::use_config_folder(const std::filesystem::path& folder)
{
#ifdef _WIN32
    auto replacement = std::make_unique<FixedFolder>(folder);
    // Installed before the assignment below frees the old object, so the platform never holds a
    // dangling pointer.
    platform::set_local_app_data_folder(replacement.get());
    folder_lookup_ = std::move(replacement);
#else
    config_variable_.reset(); // first, so the new guard restores the variable's value from before the test
    config_variable_ = std::make_unique<ScopedEnvironment>("XDG_CONFIG_HOME", folder.string());
#endif
}

void SettingsStoreTest::TearDown()
{
    // Child runs use no keyring or a throwaway one of their own; nothing there to tidy.
    if (!in_child_process()) {
        // A raw pointer suffices because on_pool waits for the job, so the store outlives it.
        auto* secrets = secrets_.get();
        on_pool([secrets] { return secrets->remove_credential(); });
        on_pool([secrets] { return secrets->remove_api_keys(); });
    }
    // The platform holds plain pointers, so they are cleared before the fixture's members are
    // destroyed.
    platform::set_secret_store(nullptr);
    platform::set_local_app_data_folder(nullptr);
}

void SettingsStoreTest::write_settings_file(std::string_view text) { write_text(settings_file(), text); }

AppSettings SettingsStoreTest::load() { return testing_support::run_to_completion(storage::load_settings()); }

void SettingsStoreTest::save(AppSettings settings)
{
    testing_support::run_to_completion(storage::save_settings(std::move(settings)));
}

std::optional<std::string> SettingsStoreTest::stored_credential()
{
    auto* secrets = secrets_.get();
    auto lookup = on_pool([secrets] { return secrets->lookup_credential(); });
    // A failed lookup fails the test here, so it isn't taken for an absent credential. EXPECT is
    // used because ASSERT can't return from a function with a result.
    EXPECT_TRUE(lookup.ok()) << lookup.failure;
    return lookup.value;
}

std::optional<platform::ApiKeys> SettingsStoreTest::stored_api_keys()
{
    auto* secrets = secrets_.get();
    auto lookup = on_pool([secrets] { return secrets->lookup_api_keys(); });
    EXPECT_TRUE(lookup.ok()) << lookup.failure;
    return lookup.value;
}

AppSettings signed_in_record()
{
    AppSettings settings;
    settings.license_key = "lic-0123456789abcdef";
    settings.email = "ada@example.org";
    settings.tier = "pro";
    settings.pool_remaining = 120;
    settings.daily_requests_used = 4;
    settings.daily_requests_limit = 50;
    settings.language = "zh";
    // The quotes inside the second key need escaping in JSON, so a round trip exercises that too.
    settings.api_keys = {{"openai", "sk-test-1"}, {"other", "key \"two\""}};
    return settings;
}

} // namespace vellora::storage_testing

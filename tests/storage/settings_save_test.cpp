// How save_settings writes settings.json: the exact file form, the folder it creates, and what a
// save that cannot complete leaves behind.
#include "app_state/shared_state.h"
#include "platform/local_app_data.h"
#include "storage/settings_file_writer.h"
#include "storage/settings_store.h"

#include "storage_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#ifdef _WIN32
#include "platform/windows/known_folder.h"

#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace vellora {
namespace {

using storage_testing::file_names_in;
using storage_testing::ScopedEnvironment;
using storage_testing::SettingsStoreTest;
using storage_testing::signed_in_record;
using storage_testing::TemporaryFolder;

using SettingsSave = SettingsStoreTest;

constexpr const char* default_file_text =
    "{\n"
    "  \"license_key\": \"\",\n"
    "  \"email\": \"\",\n"
    "  \"tier\": \"starter\",\n"
    "  \"pool_remaining\": 0,\n"
    "  \"daily_requests_used\": 0,\n"
    "  \"daily_requests_limit\": 5,\n"
    "  \"language\": \"en\",\n"
    "  \"api_keys\": {}\n"
    "}";

TEST_F(SettingsSave, TheDefaultRecordIsTenLinesWithoutAFinalNewline)
{
    save(AppSettings{});

    const std::string text = settings_file_text();
    EXPECT_EQ(text, default_file_text);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 9) << "ten lines, the last one not ended";
    EXPECT_EQ(text.back(), '}');
}

TEST_F(SettingsSave, ATierWithAQuoteIsEscapedAndReadsBackUnchanged)
{
    AppSettings settings;
    settings.tier = "pro \"beta\"";
    save(settings);

    EXPECT_NE(settings_file_text().find(R"("tier": "pro \"beta\"",)"), std::string::npos) << settings_file_text();
    EXPECT_EQ(load(), settings);
}

TEST_F(SettingsSave, CreatesTheFolderAndEveryMissingParent)
{
    const auto deeper = config_folder() / "not" / "yet";
    use_config_folder(deeper);

    save(AppSettings{});

    EXPECT_EQ(storage_testing::read_text(deeper / "Vellora-AI" / "settings.json"), default_file_text);
}

TEST_F(SettingsSave, MembersOfOtherNamesAreDroppedByTheNextSave)
{
    write_settings_file(
        R"({"license_key": "", "email": "", "tier": "pro", "pool_remaining": 1, "theme": "dark",)"
        R"( "language": "en", "api_keys": {}})");
    AppSettings loaded = load();
    EXPECT_EQ(loaded.tier, "pro");

    save(loaded);

    EXPECT_EQ(settings_file_text().find("theme"), std::string::npos) << settings_file_text();
    EXPECT_EQ(load(), loaded);
}

TEST_F(SettingsSave, TheChatCodeChoiceIsKeptAndGoesBackToTheEightMembersWhenTurnedOff)
{
    AppSettings settings;
    settings.email = "ada@example.org";
    settings.language = "zh";
    settings.chat_code_run = ChatCodeRun::after_review;
    save(settings);
    EXPECT_EQ(load(), settings);

    settings.chat_code_run = ChatCodeRun::at_once;
    save(settings);
    EXPECT_EQ(settings_file_text().find("chat_code_run"), std::string::npos) << settings_file_text();
    EXPECT_EQ(load(), settings);
}

TEST_F(SettingsSave, ReplacesTheWholeFileAndLeavesNoTemporaryFileBehind)
{
    write_settings_file(std::string(4096, ' ') + default_file_text); // longer than what replaces it
    AppSettings settings;
    settings.language = "zh";

    save(settings);

    EXPECT_EQ(settings_file_text(), storage::write_settings_text(settings)) << "no leftover of the old content";
    EXPECT_EQ(file_names_in(config_folder() / "Vellora-AI"), std::vector<std::string>{"settings.json"});
}

// The file a failed save must leave alone, and the record the failed save tried to write.
constexpr const char* old_file_text =
    R"({"license_key": "", "email": "old@example.org", "tier": "pro",)"
    R"( "pool_remaining": 9, "language": "zh", "api_keys": {}})";

AppSettings new_record()
{
    AppSettings settings;
    settings.email = "new@example.org";
    return settings;
}

void expect_old_file_intact(const std::filesystem::path& folder)
{
    EXPECT_EQ(storage_testing::read_text(folder / "settings.json"), old_file_text);
    EXPECT_EQ(file_names_in(folder), std::vector<std::string>{"settings.json"}) << "no temporary file left";
}

#ifdef _WIN32
// Another program reading the file without sharing its deletion: Windows refuses to replace it
// for as long as it is open, and the save must then leave the old file whole and nothing else.
TEST_F(SettingsSave, AFileHeldOpenByAnotherProgramKeepsTheOldFile)
{
    const auto folder = config_folder() / "Vellora-AI";
    write_settings_file(old_file_text);
    const HANDLE reader = CreateFileW((folder / "settings.json").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);

    save(new_record());

    CloseHandle(reader);
    expect_old_file_intact(folder);
    save(new_record());
    EXPECT_EQ(load(), new_record()) << "once the reader has let go, the next save goes through";
}
#else
// Root ignores file permissions through these capabilities; dropping them from the calling
// thread makes a read-only folder read-only for it and for threads it creates afterwards.
bool drop_permission_overrides()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
        data[capability / 32].effective &= ~(1u << (capability % 32));
    return syscall(SYS_capset, &header, data) == 0;
}

TEST_F(SettingsSave, AReadOnlyFolderKeepsTheOldFile)
{
    using storage_testing::in_child_process;
    const auto folder = config_folder() / "Vellora-AI";
    if (in_child_process()) {
        // The blocking pool starts its threads on first use, which is below: they inherit this.
        ASSERT_TRUE(drop_permission_overrides());
        const bool pool_can_write = storage_testing::on_pool([folder] {
            const int probe = ::open((folder / "probe").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            return probe >= 0 && ::close(probe) == 0;
        });
        ASSERT_FALSE(pool_can_write) << "the folder must be read-only for the pool's threads";

        save(new_record());

        expect_old_file_intact(folder);
        EXPECT_EQ(load().email, "old@example.org");
        return;
    }

    write_settings_file(old_file_text);
    ::chmod(folder.c_str(), 0555);
    const auto child = storage_testing::rerun_in_child({});
    ::chmod(folder.c_str(), 0755);
    EXPECT_TRUE(child.passed) << child.output;
    expect_old_file_intact(folder);
}

TEST_F(SettingsSave, AFullDiskKeepsTheOldFile)
{
    const auto folder = config_folder() / "Vellora-AI";
    write_settings_file(old_file_text);

    // A file-size limit makes every write stop part way, as a full disk does, even for root.
    rlimit previous{};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tiny = previous;
    tiny.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);

    save(new_record());

    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previous_handler);
    expect_old_file_intact(folder);
}

#endif

TEST_F(SettingsSave, AFileInThePlaceOfTheFolderIsLeftAlone)
{
    storage_testing::write_text(config_folder() / "Vellora-AI", "not a folder");

    save(new_record());

    EXPECT_EQ(storage_testing::read_text(config_folder() / "Vellora-AI"), "not a folder");
    EXPECT_EQ(load(), AppSettings{});
}

// Without a usable answer for the application-data folder the settings live in ./Vellora-AI.
TEST_F(SettingsSave, TheCurrentFolderStandsInForAFolderThatIsNotText)
{
    TemporaryFolder current;
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(current.path());
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
#ifdef _WIN32
    platform::KnownLocalAppDataFolder failing([](REFKNOWNFOLDERID, DWORD, HANDLE, PWSTR* path) -> HRESULT {
        *path = nullptr;
        return E_FAIL;
    });
    const Case cases[] = {
        {"the known-folder call fails", [&] { platform::set_local_app_data_folder(&failing); }},
        {"no lookup installed", [&] { platform::set_local_app_data_folder(nullptr); }},
    };
#else
    std::optional<ScopedEnvironment> variable;
    const Case cases[] = {
        {"config folder not valid UTF-8", [&] { variable.emplace("XDG_CONFIG_HOME", "/tmp/caf\xE9"); }},
        {"no lookup installed", [&] { platform::set_local_app_data_folder(nullptr); }},
    };
#endif
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        std::filesystem::remove_all(current.path() / "Vellora-AI");
        test.arrange();
        EXPECT_EQ(storage::settings_folder(), std::filesystem::path(".") / "Vellora-AI");

        save(new_record());

        EXPECT_EQ(load(), new_record());
        EXPECT_TRUE(std::filesystem::exists(current.path() / "Vellora-AI" / "settings.json"));
    }
    std::filesystem::current_path(previous);
}

TEST_F(SettingsSave, EachSaveWritesTheCopyItWasGiven)
{
    shared_settings().update([](AppSettings& settings) { settings.tier = "pro"; });
    framework::TaskScope scope;
    scope.spawn(storage::save_settings(shared_settings().peek()));
    shared_settings().update([](AppSettings& settings) { settings.tier = "elite"; });

    testing_support::executor().run_until_idle();

    EXPECT_EQ(load().tier, "pro");
}

// Saves started together run on several pool threads at once; the file and the secret store must
// end with the record of the save started last, whichever thread finishes first.
TEST_F(SettingsSave, OverlappingSavesEndWithTheLastOneStarted)
{
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<AppSettings> records;
        for (int index = 0; index < 4; ++index) {
            AppSettings settings = signed_in_record();
            settings.tier = "tier-" + std::to_string(round) + "-" + std::to_string(index);
            settings.license_key = "lic-" + settings.tier;
            records.push_back(settings);
        }
        // Every other round the last save is a sign-out, whose removal must not be overtaken.
        if (round % 2 == 1)
            records.back().license_key.clear();

        framework::TaskScope scope;
        for (const auto& settings : records)
            scope.spawn(storage::save_settings(settings));
        testing_support::executor().run_until_idle();

        EXPECT_EQ(load(), records.back());
        EXPECT_EQ(stored_credential(), round % 2 == 1 ? std::nullopt : std::optional(records.back().license_key));
    }
}

} // namespace
} // namespace vellora

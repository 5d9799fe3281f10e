// A settings.json that is no regular file, or far too long to be one, must neither hang the loader
// nor grow its memory: the load gives the defaults at once, leaves the file alone, and a later save
// still works. Each case runs in a child process with an alarm and a cap on its address space, so a
// hang or a runaway read fails the test instead of stalling or exhausting the machine.
#include "storage/settings_store.h"

#include "storage_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellora {
namespace {

using storage_testing::in_child_process;
using storage_testing::SettingsStoreTest;

// Far above the test program's own needs, far below what an endless read reaches.
constexpr rlim_t address_space_cap = 2048ull * 1024 * 1024;
constexpr long peak_memory_bound_kb = 300 * 1024;

class SettingsSpecialFile : public SettingsStoreTest {
protected:
    // In the child: the load gives the defaults, stays small, and a save then goes through (the
    // settings lock was not left held) and puts a regular file in place of the odd one.
    void expect_defaults_then_a_working_save()
    {
        ::alarm(60); // a hang guard, not a speed check
#ifndef __SANITIZE_ADDRESS__
        // AddressSanitizer reserves terabytes of address space for its shadow memory, so the cap
        // is left to the plain build; the peak below still catches a runaway read there.
        rlimit cap{address_space_cap, address_space_cap};
        ASSERT_EQ(::setrlimit(RLIMIT_AS, &cap), 0);
#endif

        EXPECT_EQ(load(), AppSettings{});
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        EXPECT_LT(usage.ru_maxrss, peak_memory_bound_kb) << "peak resident memory in KB";

        AppSettings changed;
        changed.language = "zh";
        save(changed);
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(settings_file())));
        EXPECT_EQ(load().language, "zh");
    }

    void run_in_child()
    {
        const auto child = storage_testing::rerun_in_child({});
        EXPECT_TRUE(child.passed) << child.output;
    }
};

TEST_F(SettingsSpecialFile, AFifoDoesNotBlockTheLoaderOrLaterSaves)
{
    if (in_child_process())
        return expect_defaults_then_a_working_save();
    std::filesystem::create_directories(settings_file().parent_path());
    ASSERT_EQ(::mkfifo(settings_file().c_str(), 0600), 0);
    run_in_child();
}

TEST_F(SettingsSpecialFile, ALinkToDevZeroIsNotReadForever)
{
    if (in_child_process())
        return expect_defaults_then_a_working_save();
    std::filesystem::create_directories(settings_file().parent_path());
    std::filesystem::create_symlink("/dev/zero", settings_file());
    run_in_child();
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path("/dev/zero")));
}

TEST_F(SettingsSpecialFile, AFileAboveOneMebibyteIsLeftUntouchedAndOneBelowIsRead)
{
    AppSettings zh;
    zh.language = "zh";
    zh.daily_requests_limit = 0; // missing from the file
    const std::string record =
        R"({"license_key": "", "email": "", "tier": "starter", "pool_remaining": 0, )"
        R"("language": "zh", "api_keys": {}})";
    const std::size_t limit = 1024 * 1024;

    // Whitespace after the record is valid JSON, so only the length decides.
    const std::string at_limit = record + std::string(limit - record.size(), ' ');
    write_settings_file(at_limit);
    EXPECT_EQ(load(), zh);

    const std::string past_limit = at_limit + " ";
    write_settings_file(past_limit);
    EXPECT_EQ(load(), AppSettings{});
    EXPECT_EQ(settings_file_text(), past_limit);
}

} // namespace
} // namespace vellora

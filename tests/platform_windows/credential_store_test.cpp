/*
 * Exercises CredentialStore against the real store of the system: round trips, separation of
 * entries, removal, the size limit and the refusal of calls on the main thread. Apart from that
 * last test, calls go through off_main_thread(), which waits for the result, so they still run one
 * after another. OwnStore gives a test its own application name and clears the entries at both
 * ends of its life. Lookups report two things that are checked separately: whether the call
 * succeeded, and whether there was a value.
 */
#include "platform/windows/credential_store.h"

#include "child_process.h"
#include "off_main_thread.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace vellora::platform {
namespace {

using windows_testing::off_main_thread;

// A store under an application name of this test's own, emptied before and after.
class OwnStore {
public:
    // Clearing first matters because process ids are reused: an earlier run that was ended before
    // its destructor may have left entries under the same name.
    explicit OwnStore(const std::string& application) : store(application) { clear(); }
    ~OwnStore() { clear(); }
    OwnStore(const OwnStore&) = delete;
    OwnStore& operator=(const OwnStore&) = delete;

    // The results are dropped, so a failed removal does not fail the test here. Both kinds of
    // entry are removed, whichever of them the test stored.
    void clear()
    {
        off_main_thread([this] { return store.remove_credential(); });
        off_main_thread([this] { return store.remove_api_keys(); });
    }

    CredentialStore store;
};

// The process id keeps runs going on at the same time out of each other's entries. Within one
// process the stem has to differ where two stores exist together.
std::string unique_name(const std::string& stem) { return stem + "-" + std::to_string(GetCurrentProcessId()); }

// One row of the round-trip table; `name` only labels failures, while `application` is the name
// the entries are stored under.
struct RoundTrip {
    std::string name;
    std::string application;
    std::string credential;
    ApiKeys keys;
};

TEST(CredentialStore, StoredEntriesReadBackUnchanged)
{
    const std::vector<RoundTrip> cases = {
        {"plain", unique_name("vellora-test"), "lic-0123456789abcdef", {{"openai", "sk-1"}}},
        {"Chinese application name and values", unique_name("vellora-测试"), "许可证-密钥",
            {{"服务", "钥匙"}, {"openai", "sk-中文"}}},
        {"accented and Cyrillic", unique_name("vellora-Zoë-Ключ"), "clé-ключ", {{"clé", "значение"}}},
        {"outside the basic plane (surrogate pairs)", unique_name("vellora-🔑"), "🔐secret🗝", {{"🔑", "𝒱𝒶𝓁𝓊ℯ"}}},
        {"quotes, backslashes and a line break", unique_name("vellora-test-escapes"), "a\"b\\c\nd",
            {{"k\"1", "v\\1\n"}}},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        // Built anew for each row, so its destructor removes this row's entries before the next
        // row begins, also when an ASSERT leaves the test early.
        OwnStore own(entry.application);
        auto& store = own.store;
        ASSERT_TRUE(off_main_thread([&] { return store.store_credential(entry.credential); }).ok());
        ASSERT_TRUE(off_main_thread([&] { return store.store_api_keys(entry.keys); }).ok());

        const auto credential = off_main_thread([&] { return store.lookup_credential(); });
        ASSERT_TRUE(credential.ok()) << credential.failure;
        // Compares the value and its presence at once: a lookup that succeeds without finding
        // anything fails here too.
        EXPECT_EQ(credential.value, entry.credential);
        const auto keys = off_main_thread([&] { return store.lookup_api_keys(); });
        ASSERT_TRUE(keys.ok()) << keys.failure;
        EXPECT_EQ(keys.value, entry.keys);
    }
}

// Covers two separations with a single stored credential: the second application must not see it,
// and the first application's key map must not pick it up. Both lookups have to succeed with no
// value, so an error cannot pass for a missing entry.
TEST(CredentialStore, EntriesOfOneApplicationAreNotAnothersAndNotEachOthers)
{
    OwnStore first(unique_name("vellora-test-first"));
    OwnStore second(unique_name("vellora-test-second"));
    ASSERT_TRUE(off_main_thread([&] { return first.store.store_credential("first's"); }).ok());

    const auto other = off_main_thread([&] { return second.store.lookup_credential(); });
    ASSERT_TRUE(other.ok()) << other.failure;
    EXPECT_FALSE(other.value);
    const auto keys = off_main_thread([&] { return first.store.lookup_api_keys(); });
    ASSERT_TRUE(keys.ok()) << keys.failure;
    EXPECT_FALSE(keys.value) << "the credential is not the key map";
}

TEST(CredentialStore, AMissingEntryIsNoValueAndNoFailure)
{
    OwnStore own(unique_name("vellora-test-missing"));
    const auto credential = off_main_thread([&] { return own.store.lookup_credential(); });
    EXPECT_TRUE(credential.ok()) << credential.failure;
    EXPECT_FALSE(credential.value);
    const auto keys = off_main_thread([&] { return own.store.lookup_api_keys(); });
    EXPECT_TRUE(keys.ok()) << keys.failure;
    EXPECT_FALSE(keys.value);
}

TEST(CredentialStore, RemovingTwiceSucceedsBothTimes)
{
    OwnStore own(unique_name("vellora-test-remove"));
    auto& store = own.store;
    ASSERT_TRUE(off_main_thread([&] { return store.store_credential("to be removed"); }).ok());
    ASSERT_TRUE(off_main_thread([&] { return store.store_api_keys({{"a", "b"}}); }).ok());

    // The first round removes real entries, the second finds them already gone. Both must report
    // success, and the lookups after each round show that nothing is left.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("removal " + std::to_string(round));
        const auto removed_credential = off_main_thread([&] { return store.remove_credential(); });
        EXPECT_TRUE(removed_credential.ok()) << removed_credential.failure;
        const auto removed_keys = off_main_thread([&] { return store.remove_api_keys(); });
        EXPECT_TRUE(removed_keys.ok()) << removed_keys.failure;
        EXPECT_FALSE(off_main_thread([&] { return store.lookup_credential(); }).value);
        EXPECT_FALSE(off_main_thread([&] { return store.lookup_api_keys(); }).value);
    }
}

// Real entries are stored first, so the lookups at the end can only come back without a value if
// storing an empty string or an empty map removed what was there.
TEST(CredentialStore, EmptyValuesRemoveTheStoredEntries)
{
    OwnStore own(unique_name("vellora-test-empty"));
    auto& store = own.store;
    ASSERT_TRUE(off_main_thread([&] { return store.store_credential("signed in"); }).ok());
    ASSERT_TRUE(off_main_thread([&] { return store.store_api_keys({{"a", "b"}}); }).ok());
    ASSERT_TRUE(off_main_thread([&] { return store.store_credential(""); }).ok());
    ASSERT_TRUE(off_main_thread([&] { return store.store_api_keys({}); }).ok());
    EXPECT_FALSE(off_main_thread([&] { return store.lookup_credential(); }).value);
    EXPECT_FALSE(off_main_thread([&] { return store.lookup_api_keys(); }).value);
}

// The parent stores, a second process of this program reads what it stored and stores its own
// answer, and the parent reads that: the entries live in the system's store, not in the process.
TEST(CredentialStore, EntriesOutliveTheProcessThatStoredThem)
{
    // The child has a different process id, so it takes the parent's from the environment to
    // arrive at the same name. With parent id 1234 both use "vellora-test-persist-1234". In the
    // parent the variable is not set yet, and its own id is used.
    const char* inherited = std::getenv("VELLORA_TEST_PARENT_PROCESS");
    const std::string application =
        "vellora-test-persist-" + (inherited ? std::string(inherited) : std::to_string(GetCurrentProcessId()));
    if (windows_testing::in_child_process()) {
        // A bare CredentialStore, not an OwnStore: the latter would remove the parent's credential
        // on construction and the child's answer on destruction.
        CredentialStore store(application);
        const auto credential = off_main_thread([&] { return store.lookup_credential(); });
        ASSERT_TRUE(credential.ok()) << credential.failure;
        EXPECT_EQ(credential.value, "stored by the parent · 父");
        ASSERT_TRUE(off_main_thread([&] { return store.store_api_keys({{"子", "stored by the child"}}); }).ok());
        return;
    }

    OwnStore own(application);
    ASSERT_TRUE(off_main_thread([&] { return own.store.store_credential("stored by the parent · 父"); }).ok());
    // Has to be set before the child starts, since the child gets a copy of the environment as it
    // is at that moment. It is cleared afterwards so that children started later do not inherit
    // it.
    SetEnvironmentVariableW(L"VELLORA_TEST_PARENT_PROCESS", std::to_wstring(GetCurrentProcessId()).c_str());
    const auto child = windows_testing::rerun_in_child();
    SetEnvironmentVariableW(L"VELLORA_TEST_PARENT_PROCESS", nullptr);
    ASSERT_TRUE(child.passed) << child.output;

    const auto keys = off_main_thread([&] { return own.store.lookup_api_keys(); });
    ASSERT_TRUE(keys.ok()) << keys.failure;
    EXPECT_EQ(keys.value, (ApiKeys{{"子", "stored by the child"}}));
}

// Repeats whole units, so a multi-byte character is never cut; the length in bytes is the unit's
// UTF-8 size times the count.
std::string repeated(const std::string& unit, std::size_t times)
{
    std::string text;
    for (std::size_t index = 0; index < times; ++index)
        text += unit;
    return text;
}

// The limit is in bytes of the stored text (UTF-8), not in characters.
TEST(CredentialStore, ASecretOverTheLimitIsRefusedAndTheOlderOneRemoved)
{
    constexpr std::size_t limit = CredentialStore::max_secret_bytes;
    // The case names and the search for "2560" in the failure text below spell the number out, so
    // a changed limit stops the test here first.
    ASSERT_EQ(limit, 2560u);
    struct Case {
        std::string name;
        std::string credential;
        bool stored;
    };
    // The multi-byte rows separate bytes from characters: 853 * 3 + 1 = 2,560 just fits, while 854
    // * 3 = 2,562 does not, though 854 characters would be far below the limit.
    const std::vector<Case> cases = {
        {"exactly the limit", std::string(limit, 'a'), true},
        {"one byte over", std::string(limit + 1, 'a'), false},
        {"853 three-byte characters and one byte (2,560 bytes)", repeated("密", 853) + "a", true},
        {"854 three-byte characters (2,562 bytes, 854 characters)", repeated("密", 854), false},
        {"far over", std::string(64 * 1024, 'x'), false},
    };
    OwnStore own(unique_name("vellora-test-limit"));
    auto& store = own.store;
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        // Stored again for each row, so that a refused store has an older value to remove and an
        // accepted one has a value to replace.
        ASSERT_TRUE(off_main_thread([&] { return store.store_credential("older"); }).ok());
        const auto status = off_main_thread([&] { return store.store_credential(entry.credential); });
        const auto found = off_main_thread([&] { return store.lookup_credential(); });
        ASSERT_TRUE(found.ok()) << found.failure;
        if (entry.stored) {
            EXPECT_TRUE(status.ok()) << status.failure;
            EXPECT_EQ(found.value, entry.credential);
        } else {
            EXPECT_FALSE(status.ok());
            EXPECT_NE(status.failure.find("2560"), std::string::npos) << status.failure;
            EXPECT_FALSE(found.value) << "neither a cut value nor the older one may stay";
        }
    }
}

TEST(CredentialStore, AKeyMapOverTheLimitIsRefusedAndTheOlderOneRemoved)
{
    OwnStore own(unique_name("vellora-test-limit-keys"));
    auto& store = own.store;
    ASSERT_TRUE(off_main_thread([&] { return store.store_api_keys({{"older", "key"}}); }).ok());
    ApiKeys many;
    // Each value has 60 bytes, 2,400 in total. The names add 10 * 10 + 30 * 11 = 430, so names and
    // values alone make 2,830 bytes, more than the limit of 2,560 before any punctuation of the
    // stored form.
    for (int index = 0; index < 40; ++index)
        many["provider-" + std::to_string(index)] = std::string(60, 'k');
    const auto status = off_main_thread([&] { return store.store_api_keys(many); });
    EXPECT_FALSE(status.ok());
    const auto found = off_main_thread([&] { return store.lookup_api_keys(); });
    ASSERT_TRUE(found.ok()) << found.failure;
    EXPECT_FALSE(found.value);
}

// The calls are made directly on the thread that runs the tests. OwnStore still clears through
// off_main_thread(), so setting up and cleaning up are not refused.
TEST(CredentialStore, CallsOnTheMainThreadAreRefused)
{
    OwnStore own(unique_name("vellora-test-main-thread"));
    EXPECT_FALSE(own.store.store_credential("x").ok());
    EXPECT_FALSE(own.store.lookup_credential().ok());
}

} // namespace
} // namespace vellora::platform

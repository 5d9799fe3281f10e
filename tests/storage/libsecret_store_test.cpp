// The libsecret secret store on its own, against the session's real Secret Service.
#include "platform/linux/libsecret_store.h"

#include "storage_test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace vellora {
namespace {

using platform::ApiKeys;
using platform::LibsecretStore;
using storage_testing::on_pool;

// Exercises the secret store's credential and key map entries against the keyring of the running
// session. The store refuses calls on the main thread, so the tests send their calls through
// on_pool, except where the refusal itself is tested. Two stores with different application names
// show that entries are kept apart. Since the keyring outlives the process, names are unique per
// process and test, and both stores are emptied after each test.
class LibsecretStoreTest : public testing::Test {
protected:
    // Joins process id, test name and suffix, as in
    // vellora-test-4711-ApplicationsDoNotSeeEachOthersEntries-other, so that parallel runs do not
    // meet in the shared keyring. It needs a running test, which holds while the fixture's members
    // are initialised.
    static std::string application(const std::string& suffix)
    {
        return "vellora-test-" + std::to_string(::getpid()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name() + suffix;
    }

    // Runs after a failed assertion too, so a broken test leaves no entries behind. The results
    // are ignored, as most tests have nothing left to remove in at least one store.
    void TearDown() override
    {
        for (auto* store : {&store_, &other_}) {
            on_pool([store] { return store->remove_credential(); });
            on_pool([store] { return store->remove_api_keys(); });
        }
    }

    // Keeps two outcomes apart: a failed lookup fails the test with its reason, while nullopt from
    // a successful one means that nothing is stored.
    std::optional<std::string> credential(LibsecretStore& store)
    {
        auto lookup = on_pool([&store] { return store.lookup_credential(); });
        EXPECT_TRUE(lookup.ok()) << lookup.failure;
        return lookup.value;
    }
    std::optional<ApiKeys> api_keys(LibsecretStore& store)
    {
        auto lookup = on_pool([&store] { return store.lookup_api_keys(); });
        EXPECT_TRUE(lookup.ok()) << lookup.failure;
        return lookup.value;
    }
    void expect_ok(const platform::SecretStatus& status) { EXPECT_TRUE(status.ok()) << status.failure; }

    LibsecretStore store_{application("")};
    LibsecretStore other_{application("-other")};
};

TEST_F(LibsecretStoreTest, TheCredentialIsStoredReplacedAndRemoved)
{
    auto* store = &store_;
    EXPECT_EQ(credential(store_), std::nullopt);
    // Removing what was never stored counts as success.
    expect_ok(on_pool([store] { return store->remove_credential(); }));

    const std::string unusual = "k\xC3\xA9y \"quoted\" \\ \xF0\x9F\x94\x91";
    // Nothing is removed between the rounds, so the second value has to replace the first.
    for (const std::string& value : {std::string("first-key"), unusual}) {
        expect_ok(on_pool([store, value] { return store->store_credential(value); }));
        EXPECT_EQ(credential(store_), value);
    }

    expect_ok(on_pool([store] { return store->remove_credential(); }));
    EXPECT_EQ(credential(store_), std::nullopt);

    // A real credential goes in first; without it, the empty lookup below would prove nothing
    // about storing "".
    expect_ok(on_pool([store] { return store->store_credential("again"); }));
    expect_ok(on_pool([store] { return store->store_credential(""); }));
    EXPECT_EQ(credential(store_), std::nullopt) << "an empty credential means signed out";
}

TEST_F(LibsecretStoreTest, TheKeyMapIsStoredWholeAndAnEmptyMapRemovesIt)
{
    auto* store = &store_;
    const ApiKeys keys = {{"openai", "sk-1"}, {"name \"quoted\"", "v\xC3\xA9"}, {"", "empty name"}};
    expect_ok(on_pool([store, keys] { return store->store_api_keys(keys); }));
    EXPECT_EQ(api_keys(store_), keys);
    EXPECT_EQ(credential(store_), std::nullopt) << "the two entries are separate";

    // One key over three: the old names must vanish, so the map is replaced and not merged.
    expect_ok(on_pool([store] { return store->store_api_keys({{"one", "1"}}); }));
    EXPECT_EQ(api_keys(store_), (ApiKeys{{"one", "1"}}));

    expect_ok(on_pool([store] { return store->store_api_keys({}); }));
    EXPECT_EQ(api_keys(store_), std::nullopt);

    expect_ok(on_pool([store] { return store->store_api_keys({{"one", "1"}}); }));
    expect_ok(on_pool([store] { return store->remove_api_keys(); }));
    EXPECT_EQ(api_keys(store_), std::nullopt);

    // C3 opens a two-byte character whose second byte is missing.
    const auto broken = on_pool([store] { return store->store_api_keys({{"k", "caf\xC3"}}); });
    EXPECT_FALSE(broken.ok()) << "text that is not UTF-8 is refused, not mangled";
}

TEST_F(LibsecretStoreTest, ApplicationsDoNotSeeEachOthersEntries)
{
    auto* store = &store_;
    expect_ok(on_pool([store] { return store->store_credential("mine"); }));
    expect_ok(on_pool([store] { return store->store_api_keys({{"a", "mine"}}); }));

    EXPECT_EQ(credential(other_), std::nullopt);
    EXPECT_EQ(api_keys(other_), std::nullopt);
    auto* other = &other_;
    // Succeeds with nothing to remove, and must not reach the first store's entry of the same
    // kind.
    expect_ok(on_pool([other] { return other->remove_credential(); }));
    EXPECT_EQ(credential(store_), "mine");
}

TEST_F(LibsecretStoreTest, EveryCallOnTheMainThreadIsRefusedWithoutTouchingTheKeyring)
{
    auto* store = &store_;
    expect_ok(on_pool([store] { return store->store_credential("kept"); }));

    // These calls deliberately bypass on_pool. The lookups afterwards show that neither the
    // replacement nor the removal took effect and that no key map was created.
    EXPECT_FALSE(store_.lookup_credential().ok());
    EXPECT_FALSE(store_.store_credential("replaced").ok());
    EXPECT_FALSE(store_.remove_credential().ok());
    EXPECT_FALSE(store_.lookup_api_keys().ok());
    EXPECT_FALSE(store_.store_api_keys({{"a", "b"}}).ok());
    EXPECT_FALSE(store_.remove_api_keys().ok());

    EXPECT_EQ(credential(store_), "kept");
    EXPECT_EQ(api_keys(store_), std::nullopt);
}

} // namespace
} // namespace vellora

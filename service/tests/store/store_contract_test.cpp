// One table of cases for every store: SQLite in a file, and PostgreSQL on the server the test run
// started. "Instances" are separate store objects on the same file or database, as separate
// service processes would be.

#include "postgres_scratch.h"
#include "postgres_store.h"
#include "sqlite_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace vellora::service::testing {
namespace {

constexpr std::int64_t kNow = 1'800'000'000;
const std::string kDay = "2027-01-15";

// Where one store's data lives; each open() is another instance on it.
class StoreSite {
public:
    virtual ~StoreSite() = default;
    virtual std::unique_ptr<Store> open() = 0;
};

class SqliteSite final : public StoreSite {
public:
    SqliteSite()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vellora-store-test.XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a temporary folder");
        folder_ = pattern;
    }
    ~SqliteSite() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    std::unique_ptr<Store> open() override { return std::make_unique<SqliteStore>(folder_ / "service.sqlite3"); }

private:
    std::filesystem::path folder_;
};

class PostgresSite final : public StoreSite {
public:
    std::unique_ptr<Store> open() override { return std::make_unique<PostgresStore>(database_.url(), 8); }

private:
    PostgresScratchDatabase database_;
};

std::unique_ptr<StoreSite> site_for(const std::string& backend)
{
    if (backend == "sqlite")
        return std::make_unique<SqliteSite>();
    return std::make_unique<PostgresSite>();
}

class StoreContract : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        site_ = site_for(GetParam());
        store_ = site_->open();
    }

    // A verified sign-in of `email` under `poll_id`, created at kNow.
    void verified_attempt(Store& store, const std::string& email, const std::string& poll_id, const std::string& token)
    {
        store.create_attempt(SignInAttempt{token, poll_id, email, kNow, kNow + 900});
        ASSERT_EQ(store.verify_attempt(token, kNow + 1), LinkState::usable);
    }

    // The account of `email` after a full sign-in.
    Account signed_in(const std::string& email, const std::string& key_hash)
    {
        const std::string poll = "poll_" + std::to_string(++polls_);
        verified_attempt(*store_, email, poll, "token-" + key_hash);
        const PollOutcome outcome = store_->take_session(poll, key_hash, "starter", kNow + 2, 900);
        EXPECT_EQ(outcome.status, PollOutcome::Status::verified);
        return outcome.account.value_or(Account{});
    }

    std::unique_ptr<StoreSite> site_;
    std::unique_ptr<Store> store_;
    int polls_ = 0;
};

TEST_P(StoreContract, SignInHandsOutTheSessionOnceAndTheKeyFindsTheAccount)
{
    store_->create_attempt(SignInAttempt{"t1", "poll_1", "ann@example.com", kNow, kNow + 900});
    EXPECT_EQ(store_->take_session("poll_1", "key-1", "starter", kNow + 1, 900).status, PollOutcome::Status::pending);
    EXPECT_EQ(store_->inspect_link("t1", kNow + 1), LinkState::usable);
    EXPECT_EQ(store_->verify_attempt("t1", kNow + 2), LinkState::usable);
    EXPECT_EQ(store_->verify_attempt("t1", kNow + 3), LinkState::used);
    EXPECT_EQ(store_->inspect_link("t1", kNow + 3), LinkState::used);

    const PollOutcome taken = store_->take_session("poll_1", "key-1", "starter", kNow + 4, 900);
    ASSERT_EQ(taken.status, PollOutcome::Status::verified);
    EXPECT_EQ(taken.account->email, "ann@example.com");
    EXPECT_EQ(taken.account->tier, "starter");
    EXPECT_EQ(store_->take_session("poll_1", "key-2", "starter", kNow + 5, 900).status, PollOutcome::Status::expired);

    const auto found = store_->account_for_license("key-1");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, taken.account->id);
    EXPECT_FALSE(store_->account_for_license("key-2"));
}

TEST_P(StoreContract, LinkStatesFollowTimeAndUse)
{
    struct Case {
        const char* name;
        std::int64_t expires_after;
        std::int64_t checked_after;
        bool verify_first;
        LinkState expected;
    };
    const Case cases[] = {
        {"fresh", 900, 10, false, LinkState::usable},
        {"at its expiry", 900, 900, false, LinkState::expired},
        {"long expired", 900, 5000, false, LinkState::expired},
        {"already confirmed", 900, 10, true, LinkState::used},
        {"confirmed, then past expiry", 900, 5000, true, LinkState::used},
    };
    int made = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string token = "state-" + std::to_string(++made);
        store_->create_attempt(
            SignInAttempt{token, "poll_9" + std::to_string(made), "s@example.com", kNow, kNow + c.expires_after});
        if (c.verify_first) {
            ASSERT_EQ(store_->verify_attempt(token, kNow + 1), LinkState::usable);
        }
        EXPECT_EQ(store_->inspect_link(token, kNow + c.checked_after), c.expected);
        if (!c.verify_first) {
            EXPECT_EQ(store_->verify_attempt(token, kNow + c.checked_after), c.expected);
        }
    }
    EXPECT_EQ(store_->inspect_link("never-made", kNow), LinkState::unknown);
    EXPECT_EQ(store_->verify_attempt("never-made", kNow), LinkState::unknown);
}

TEST_P(StoreContract, VerifiedSessionNotTakenInTimeExpires)
{
    verified_attempt(*store_, "late@example.com", "poll_7", "late-token");
    EXPECT_EQ(store_->take_session("poll_7", "late-key", "starter", kNow + 1 + 900, 900).status,
        PollOutcome::Status::expired);
    EXPECT_FALSE(store_->account_for_license("late-key"));
    EXPECT_EQ(store_->take_session("poll_unknown", "k", "starter", kNow, 900).status, PollOutcome::Status::expired);
}

TEST_P(StoreContract, SecondSignInOfAnAddressKeepsItsAccountAndTier)
{
    const Account first = signed_in("same@example.com", "key-a");
    const Account second = signed_in("same@example.com", "key-b");
    EXPECT_EQ(first.id, second.id);
    EXPECT_EQ(store_->account_for_license("key-a")->id, store_->account_for_license("key-b")->id);
    EXPECT_NE(signed_in("other@example.com", "key-c").id, first.id);
}

TEST_P(StoreContract, ValuesWithQuotesAndSqlAreStoredAsGiven)
{
    const std::string email = "o'brien'); DROP TABLE accounts; --@example.com";
    const Account account = signed_in(email, "key-'quoted'");
    EXPECT_EQ(account.email, email);
    ASSERT_TRUE(store_->account_for_license("key-'quoted'"));
    EXPECT_EQ(store_->account_for_license("key-'quoted'")->email, email);
    EXPECT_EQ(store_->recent_attempts(email, "x", 0).by_email, 1);
}

TEST_P(StoreContract, RecentAttemptsCountByAddressAndPollSince)
{
    store_->create_attempt(SignInAttempt{"r1", "poll_1", "a@example.com", kNow - 4000, kNow - 3100});
    store_->create_attempt(SignInAttempt{"r2", "poll_1", "a@example.com", kNow - 100, kNow + 800});
    store_->create_attempt(SignInAttempt{"r3", "poll_2", "a@example.com", kNow - 50, kNow + 850});
    store_->create_attempt(SignInAttempt{"r4", "poll_1", "b@example.com", kNow - 10, kNow + 890});
    const RecentAttempts recent = store_->recent_attempts("a@example.com", "poll_1", kNow - 3600);
    EXPECT_EQ(recent.by_email, 2);
    EXPECT_EQ(recent.by_poll_id, 2);
    EXPECT_EQ(store_->recent_attempts("nobody@example.com", "poll_3", kNow - 3600).by_email, 0);
}

TEST_P(StoreContract, CountingStopsAtTheLimitAndGivesBack)
{
    const Account account = signed_in("count@example.com", "key-count");
    const Account other = signed_in("other@example.com", "key-other");
    struct Step {
        const char* what;
        std::int64_t account_id;
        std::string day;
        std::uint32_t limit;
        bool release;
        std::optional<std::uint32_t> counted;
        std::uint32_t used_after;
    };
    const Step steps[] = {
        {"nothing allowed", account.id, kDay, 0, false, std::nullopt, 0},
        {"first", account.id, kDay, 3, false, 1u, 1},
        {"second", account.id, kDay, 3, false, 2u, 2},
        {"third reaches the limit", account.id, kDay, 3, false, 3u, 3},
        {"past the limit", account.id, kDay, 3, false, std::nullopt, 3},
        {"given back", account.id, kDay, 3, true, std::nullopt, 2},
        {"counted again", account.id, kDay, 3, false, 3u, 3},
        {"a higher limit (tier changed)", account.id, kDay, 5, false, 4u, 4},
        {"a lower limit", account.id, kDay, 2, false, std::nullopt, 4},
        {"another day starts at one", account.id, "2027-01-16", 3, false, 1u, 1},
        {"another account starts at one", other.id, kDay, 3, false, 1u, 1},
        {"given back twice", other.id, kDay, 3, true, std::nullopt, 0},
        {"never below zero", other.id, kDay, 3, true, std::nullopt, 0},
        {"giving back a day never counted", other.id, "2027-02-01", 3, true, std::nullopt, 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.release)
            store_->release_request(step.account_id, step.day);
        else
            EXPECT_EQ(store_->count_request(step.account_id, step.day, step.limit), step.counted);
        EXPECT_EQ(store_->requests_used(step.account_id, step.day), step.used_after);
    }
}

TEST_P(StoreContract, ThirtyTwoThreadsOnTwoInstancesCountExactlyToTheLimit)
{
    const Account account = signed_in("busy@example.com", "key-busy");
    auto second = site_->open();
    constexpr int kThreads = 32;
    constexpr int kTriesEach = 8;
    constexpr std::uint32_t kLimit = 150;
    std::vector<std::vector<std::uint32_t>> counted(kThreads);
    std::atomic<int> refused = 0;
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int index = 0; index < kThreads; ++index) {
        threads.emplace_back([&, index] {
            Store& store = index % 2 == 0 ? *store_ : *second;
            start.arrive_and_wait();
            for (int attempt = 0; attempt < kTriesEach; ++attempt) {
                if (const auto used = store.count_request(account.id, kDay, kLimit))
                    counted[static_cast<std::size_t>(index)].push_back(*used);
                else
                    ++refused;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();

    std::set<std::uint32_t> all;
    for (const auto& mine : counted) {
        EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end())) << "one thread saw its count go backwards";
        all.insert(mine.begin(), mine.end());
    }
    // Every count from 1 to the limit was handed out once: none twice, none skipped.
    EXPECT_EQ(all.size(), kLimit);
    EXPECT_EQ(*all.begin(), 1u);
    EXPECT_EQ(*all.rbegin(), kLimit);
    EXPECT_EQ(refused.load(), kThreads * kTriesEach - static_cast<int>(kLimit));
    EXPECT_EQ(store_->requests_used(account.id, kDay), kLimit);
    EXPECT_EQ(second->requests_used(account.id, kDay), kLimit);
}

TEST_P(StoreContract, TwoTakersOfOneSessionGetItOnce)
{
    auto second = site_->open();
    constexpr int kRounds = 12;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const std::string poll = "poll_5" + std::to_string(round);
        verified_attempt(*store_, "race" + std::to_string(round) + "@example.com", poll, "race-" + poll);
        PollOutcome outcomes[2];
        std::barrier start(2);
        std::thread first([&] {
            start.arrive_and_wait();
            outcomes[0] = store_->take_session(poll, "key-first-" + poll, "starter", kNow + 2, 900);
        });
        std::thread other([&] {
            start.arrive_and_wait();
            outcomes[1] = second->take_session(poll, "key-second-" + poll, "starter", kNow + 2, 900);
        });
        first.join();
        other.join();
        const int verified = (outcomes[0].status == PollOutcome::Status::verified) +
            (outcomes[1].status == PollOutcome::Status::verified);
        EXPECT_EQ(verified, 1);
        const int keys = static_cast<bool>(store_->account_for_license("key-first-" + poll)) +
            static_cast<bool>(store_->account_for_license("key-second-" + poll));
        EXPECT_EQ(keys, 1) << "only the taker that got the session has a working key";
    }
}

TEST_P(StoreContract, TwoConfirmationsOfOneLinkVerifyItOnce)
{
    auto second = site_->open();
    for (int round = 0; round < 12; ++round) {
        const std::string token = "confirm-" + std::to_string(round);
        store_->create_attempt(
            SignInAttempt{token, "poll_8" + std::to_string(round), "c@example.com", kNow, kNow + 900});
        LinkState states[2];
        std::barrier start(2);
        std::thread first([&] {
            start.arrive_and_wait();
            states[0] = store_->verify_attempt(token, kNow + 1);
        });
        std::thread other([&] {
            start.arrive_and_wait();
            states[1] = second->verify_attempt(token, kNow + 1);
        });
        first.join();
        other.join();
        EXPECT_EQ((states[0] == LinkState::usable) + (states[1] == LinkState::usable), 1);
        EXPECT_EQ((states[0] == LinkState::used) + (states[1] == LinkState::used), 1);
    }
}

TEST_P(StoreContract, ReopenedStoreKeepsEverything)
{
    const Account account = signed_in("kept@example.com", "key-kept");
    ASSERT_EQ(store_->count_request(account.id, kDay, 10), 1u);
    store_.reset();
    store_ = site_->open();
    ASSERT_TRUE(store_->account_for_license("key-kept"));
    EXPECT_EQ(store_->requests_used(account.id, kDay), 1u);
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreContract, ::testing::Values("sqlite", "postgresql"),
    [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
} // namespace vellora::service::testing

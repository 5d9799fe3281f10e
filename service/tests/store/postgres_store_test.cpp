// What only the shared database has: its schema version, start-up refusals worded for the
// operator, and connections lost under the pool.

#include "postgres_scratch.h"
#include "postgres_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace vellora::service::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string start_up_error(const std::string& url)
{
    try {
        PostgresStore store(url, 2);
    } catch (const StoreError& error) {
        return error.what();
    }
    return "(no error)";
}

TEST(PostgresStore, CreatesTheSchemaOnceWhenInstancesStartTogether)
{
    PostgresScratchDatabase database;
    std::vector<std::thread> starting;
    std::atomic<int> failures = 0;
    for (int index = 0; index < 4; ++index) {
        starting.emplace_back([&] {
            try {
                PostgresStore store(database.url(), 1);
            } catch (const StoreError&) {
                ++failures;
            }
        });
    }
    for (auto& thread : starting)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    PostgresStore store(database.url(), 1);
    EXPECT_EQ(store.schema_version(), PostgresStore::kSchemaVersion);
}

TEST(PostgresStore, RefusesASchemaNewerThanItKnows)
{
    PostgresScratchDatabase database;
    {
        PostgresStore made(database.url(), 1);
    }
    database.execute("UPDATE vellora_schema SET version = " + std::to_string(PostgresStore::kSchemaVersion + 1));
    const std::string error = start_up_error(database.url());
    EXPECT_THAT(error, HasSubstr("schema version " + std::to_string(PostgresStore::kSchemaVersion + 1)));
    EXPECT_THAT(error, HasSubstr("newer"));
}

TEST(PostgresStore, StartUpErrorsSayWhatIsWrongWithoutThePassword)
{
    PostgresScratchDatabase database;
    const std::string socket = database.socket_folder();
    struct Case {
        const char* name;
        std::string url;
        const char* expected;
    };
    const Case cases[] = {
        {"wrong password", "postgresql://vellora:wrong-secret-42@/" + database.name() + "?host=" + socket,
            "refused the credentials"},
        {"unknown user", "postgresql://intruder:wrong-secret-42@/" + database.name() + "?host=" + socket,
            "refused the credentials"},
        {"no server on that socket", "postgresql://vellora:wrong-secret-42@/x?host=/nonexistent/socket/folder",
            "cannot reach the database server"},
        {"no server on that port", "postgresql://vellora:wrong-secret-42@127.0.0.1:1/x",
            "cannot reach the database server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string error = start_up_error(c.url);
        EXPECT_THAT(error, HasSubstr(c.expected));
        EXPECT_THAT(error, Not(HasSubstr("wrong-secret-42")));
    }
    // With the right credentials, a database that is not there is named as such.
    std::string missing = database.url();
    missing.replace(missing.find("@/") + 2, database.name().size(), "no_such_database");
    EXPECT_THAT(start_up_error(missing), HasSubstr("does not exist"));
}

TEST(PostgresStore, RedactsPasswordsInUrls)
{
    const std::pair<const char*, const char*> cases[] = {
        {"postgresql://team:s3cret@db.example.com:5432/vellora", "postgresql://team:***@db.example.com:5432/vellora"},
        {"postgresql://team@db.example.com/vellora", "postgresql://team@db.example.com/vellora"},
        {"postgresql://db.example.com/vellora?user=team&password=s3cret&sslmode=require",
            "postgresql://db.example.com/vellora?user=team&password=***&sslmode=require"},
        {"postgres://team:p@ss@db/v", "postgres://team:***@db/v"},
    };
    for (const auto& [url, shown] : cases)
        EXPECT_EQ(redacted_database_url(url), shown);
}

TEST(PostgresStore, AConnectionLostUnderThePoolIsReplaced)
{
    PostgresScratchDatabase database;
    PostgresStore store(database.url(), 1);
    EXPECT_EQ(store.requests_used(1, "2027-01-15"), 0u);
    database.execute(
        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database()"
        " AND pid <> pg_backend_pid()");
    // The verb on the lost connection fails as a storage failure; the next one has a new connection.
    EXPECT_THROW(store.requests_used(1, "2027-01-15"), StoreError);
    EXPECT_EQ(store.requests_used(1, "2027-01-15"), 0u);
}

} // namespace
} // namespace vellora::service::testing

#pragma once

#include "store.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vellora::service {

// The store in a PostgreSQL database that several service instances share. Each verb is one
// statement or one transaction whose rows are locked, so it is atomic across instances, not only
// across the threads of one. Connections come from a pool: a verb borrows one for its length.
class PostgresStore final : public Store {
public:
    // The schema this build writes; a database at a higher version is refused at start.
    static constexpr int kSchemaVersion = 1;

    // Connects (a "postgresql://" URL), then creates or upgrades the schema. Throws StoreError
    // with a message fit for the operator (unreachable, refused credentials, a newer schema); the
    // message never holds the password.
    PostgresStore(const std::string& url, int pool_size);
    ~PostgresStore() override;
    PostgresStore(const PostgresStore&) = delete;
    PostgresStore& operator=(const PostgresStore&) = delete;

    RecentAttempts recent_attempts(const std::string& email, const std::string& poll_id, std::int64_t since) override;
    void create_attempt(const SignInAttempt& attempt) override;
    LinkState inspect_link(const std::string& token_hash, std::int64_t now) override;
    LinkState verify_attempt(const std::string& token_hash, std::int64_t now) override;
    PollOutcome take_session(const std::string& poll_id, const std::string& license_key_hash,
        const std::string& new_account_tier, std::int64_t now, std::int64_t take_within) override;
    std::optional<Account> account_for_license(const std::string& license_key_hash) override;
    std::optional<std::uint32_t> count_request(
        std::int64_t account_id, const std::string& day, std::uint32_t limit) override;
    void release_request(std::int64_t account_id, const std::string& day) override;
    std::uint32_t requests_used(std::int64_t account_id, const std::string& day) override;

    // The schema version recorded in the database.
    int schema_version();

private:
    class Connection;
    class Borrowed;
    Borrowed borrow();
    void give_back(std::unique_ptr<Connection> connection);

    std::string url_;
    int pool_size_;
    std::mutex mutex_;
    std::condition_variable returned_;
    std::vector<std::unique_ptr<Connection>> idle_;
    int open_ = 0;
};

// `url` with its password, if any, replaced by "***": what may be written to a log.
std::string redacted_database_url(const std::string& url);

// True for the URLs PostgresStore takes ("postgresql://", "postgres://").
bool is_postgres_url(const std::string& url);

} // namespace vellora::service

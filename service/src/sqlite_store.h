#pragma once

#include "store.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace vellora::service {

// The store in one SQLite file (WAL journal, so readers never wait for a writer and other tools
// can read it while the service runs). One connection, its statements prepared once; a mutex makes
// each verb one atomic step.
class SqliteStore final : public Store {
public:
    // Opens or creates the database file; throws StoreError when it cannot.
    explicit SqliteStore(const std::filesystem::path& file);
    ~SqliteStore() override;
    SqliteStore(const SqliteStore&) = delete;
    SqliteStore& operator=(const SqliteStore&) = delete;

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

    // The journal mode the connection runs in ("wal").
    std::string journal_mode();

private:
    class Statement;
    Statement prepared(const char* sql);
    void execute(const char* sql);
    LinkState link_state_locked(const std::string& token_hash, std::int64_t now);

    std::mutex mutex_;
    sqlite3* database_ = nullptr;
    std::map<const char*, sqlite3_stmt*> statements_;
};

} // namespace vellora::service

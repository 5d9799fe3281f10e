#include "sqlite_store.h"

#include <sqlite3.h>

#include <utility>
#include <vector>

namespace vellora::service {

namespace {

constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS accounts(
    id INTEGER PRIMARY KEY,
    email TEXT NOT NULL UNIQUE,
    tier TEXT NOT NULL,
    created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS license_keys(
    key_hash TEXT PRIMARY KEY,
    account_id INTEGER NOT NULL REFERENCES accounts(id),
    created_at INTEGER NOT NULL) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS sign_in_attempts(
    token_hash TEXT PRIMARY KEY,
    poll_id TEXT NOT NULL,
    email TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    expires_at INTEGER NOT NULL,
    verified_at INTEGER,
    taken_at INTEGER) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS sign_in_attempts_by_poll_id ON sign_in_attempts(poll_id);
CREATE INDEX IF NOT EXISTS sign_in_attempts_by_email ON sign_in_attempts(email, created_at);
CREATE INDEX IF NOT EXISTS sign_in_attempts_by_expiry ON sign_in_attempts(expires_at);
CREATE TABLE IF NOT EXISTS daily_usage(
    account_id INTEGER NOT NULL REFERENCES accounts(id),
    day TEXT NOT NULL,
    used INTEGER NOT NULL,
    PRIMARY KEY(account_id, day)) WITHOUT ROWID;
)SQL";

// Attempts are kept a day past their expiry (for the per-address limit), then removed.
constexpr std::int64_t kAttemptRetentionSeconds = std::int64_t{24} * 60 * 60;

} // namespace

// A prepared statement borrowed from the cache: bound, stepped, and reset when it goes away.
class SqliteStore::Statement {
public:
    Statement(sqlite3* database, sqlite3_stmt* statement) : database_(database), statement_(statement) {}
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement()
    {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }

    Statement& bind(int index, const std::string& text)
    {
        check(sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Statement& bind(int index, std::int64_t number)
    {
        check(sqlite3_bind_int64(statement_, index, number));
        return *this;
    }

    // True while a row is there to read.
    bool step()
    {
        const int status = sqlite3_step(statement_);
        if (status == SQLITE_ROW)
            return true;
        if (status == SQLITE_DONE)
            return false;
        throw StoreError(std::string("storage failed: ") + sqlite3_errmsg(database_));
    }

    std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }
    bool is_null(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
    std::string text(int column) const
    {
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
        return bytes
            ? std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
            : std::string();
    }

private:
    void check(int status) const
    {
        if (status != SQLITE_OK)
            throw StoreError(std::string("storage failed: ") + sqlite3_errmsg(database_));
    }

    sqlite3* database_;
    sqlite3_stmt* statement_;
};

namespace {

// Commits when the scope completes, rolls back when it is left by an exception.
class Transaction {
public:
    explicit Transaction(sqlite3* database) : database_(database) { run("BEGIN IMMEDIATE"); }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction()
    {
        if (!committed_)
            sqlite3_exec(database_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void commit()
    {
        run("COMMIT");
        committed_ = true;
    }

private:
    void run(const char* sql)
    {
        if (sqlite3_exec(database_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw StoreError(std::string("storage failed: ") + sqlite3_errmsg(database_));
    }

    sqlite3* database_;
    bool committed_ = false;
};

} // namespace

SqliteStore::SqliteStore(const std::filesystem::path& file)
{
    const int status = sqlite3_open_v2(
        file.c_str(), &database_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (status != SQLITE_OK) {
        std::string message = database_ ? sqlite3_errmsg(database_) : sqlite3_errstr(status);
        sqlite3_close(database_);
        database_ = nullptr;
        throw StoreError("cannot open " + file.string() + ": " + message);
    }
    try {
        sqlite3_busy_timeout(database_, 5000);
        execute("PRAGMA journal_mode=WAL");
        // In WAL mode NORMAL loses no committed data on a crash of the service, only possibly the
        // last transactions on a power loss, and saves a sync per request.
        execute("PRAGMA synchronous=NORMAL");
        execute("PRAGMA foreign_keys=ON");
        execute(kSchema);
    } catch (...) {
        sqlite3_close(database_);
        database_ = nullptr;
        throw;
    }
}

SqliteStore::~SqliteStore()
{
    for (auto& [sql, statement] : statements_)
        sqlite3_finalize(statement);
    sqlite3_close(database_);
}

void SqliteStore::execute(const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(database_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        throw StoreError("storage failed: " + message);
    }
}

SqliteStore::Statement SqliteStore::prepared(const char* sql)
{
    auto found = statements_.find(sql);
    if (found == statements_.end()) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v3(database_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK)
            throw StoreError(std::string("storage failed: ") + sqlite3_errmsg(database_));
        found = statements_.emplace(sql, statement).first;
    }
    return Statement(database_, found->second);
}

std::string SqliteStore::journal_mode()
{
    std::lock_guard lock(mutex_);
    auto statement = prepared("PRAGMA journal_mode");
    return statement.step() ? statement.text(0) : std::string();
}

RecentAttempts SqliteStore::recent_attempts(const std::string& email, const std::string& poll_id, std::int64_t since)
{
    std::lock_guard lock(mutex_);
    RecentAttempts recent;
    {
        auto statement = prepared("SELECT count(*) FROM sign_in_attempts WHERE email = ? AND created_at >= ?");
        statement.bind(1, email).bind(2, since);
        if (statement.step())
            recent.by_email = static_cast<int>(statement.integer(0));
    }
    {
        auto statement = prepared("SELECT count(*) FROM sign_in_attempts WHERE poll_id = ? AND created_at >= ?");
        statement.bind(1, poll_id).bind(2, since);
        if (statement.step())
            recent.by_poll_id = static_cast<int>(statement.integer(0));
    }
    return recent;
}

void SqliteStore::create_attempt(const SignInAttempt& attempt)
{
    std::lock_guard lock(mutex_);
    Transaction transaction(database_);
    {
        auto statement = prepared("DELETE FROM sign_in_attempts WHERE expires_at < ?");
        statement.bind(1, attempt.created_at - kAttemptRetentionSeconds);
        statement.step();
    }
    {
        auto statement = prepared(
            "INSERT INTO sign_in_attempts(token_hash, poll_id, email, created_at, expires_at)"
            " VALUES(?, ?, ?, ?, ?)");
        statement.bind(1, attempt.token_hash).bind(2, attempt.poll_id).bind(3, attempt.email);
        statement.bind(4, attempt.created_at).bind(5, attempt.expires_at);
        statement.step();
    }
    transaction.commit();
}

LinkState SqliteStore::link_state_locked(const std::string& token_hash, std::int64_t now)
{
    auto statement = prepared("SELECT expires_at, verified_at, taken_at FROM sign_in_attempts WHERE token_hash = ?");
    statement.bind(1, token_hash);
    if (!statement.step())
        return LinkState::unknown;
    if (!statement.is_null(1) || !statement.is_null(2))
        return LinkState::used;
    if (now >= statement.integer(0))
        return LinkState::expired;
    return LinkState::usable;
}

LinkState SqliteStore::inspect_link(const std::string& token_hash, std::int64_t now)
{
    std::lock_guard lock(mutex_);
    return link_state_locked(token_hash, now);
}

LinkState SqliteStore::verify_attempt(const std::string& token_hash, std::int64_t now)
{
    std::lock_guard lock(mutex_);
    Transaction transaction(database_);
    const LinkState state = link_state_locked(token_hash, now);
    if (state == LinkState::usable) {
        auto statement = prepared("UPDATE sign_in_attempts SET verified_at = ? WHERE token_hash = ?");
        statement.bind(1, now).bind(2, token_hash);
        statement.step();
    }
    transaction.commit();
    return state;
}

PollOutcome SqliteStore::take_session(const std::string& poll_id, const std::string& license_key_hash,
    const std::string& new_account_tier, std::int64_t now, std::int64_t take_within)
{
    std::lock_guard lock(mutex_);
    Transaction transaction(database_);

    bool any_taken = false;
    bool any_pending = false;
    std::optional<std::string> verified_email;
    {
        auto statement =
            prepared("SELECT email, expires_at, verified_at, taken_at FROM sign_in_attempts WHERE poll_id = ?");
        statement.bind(1, poll_id);
        while (statement.step()) {
            if (!statement.is_null(3))
                any_taken = true;
            else if (!statement.is_null(2)) {
                if (now < statement.integer(2) + take_within)
                    verified_email = statement.text(0);
            } else if (now < statement.integer(1)) {
                any_pending = true;
            }
        }
    }
    PollOutcome outcome;
    if (any_taken || (!verified_email && !any_pending)) {
        outcome.status = PollOutcome::Status::expired;
        return outcome;
    }
    if (!verified_email) {
        outcome.status = PollOutcome::Status::pending;
        return outcome;
    }

    {
        auto statement = prepared("UPDATE sign_in_attempts SET taken_at = ? WHERE poll_id = ?");
        statement.bind(1, now).bind(2, poll_id);
        statement.step();
    }
    {
        auto statement = prepared(
            "INSERT INTO accounts(email, tier, created_at) VALUES(?, ?, ?)"
            " ON CONFLICT(email) DO NOTHING");
        statement.bind(1, *verified_email).bind(2, new_account_tier).bind(3, now);
        statement.step();
    }
    Account account;
    {
        auto statement = prepared("SELECT id, email, tier FROM accounts WHERE email = ?");
        statement.bind(1, *verified_email);
        if (!statement.step())
            throw StoreError("storage failed: the account just written is missing");
        account = Account{statement.integer(0), statement.text(1), statement.text(2)};
    }
    {
        auto statement = prepared("INSERT INTO license_keys(key_hash, account_id, created_at) VALUES(?, ?, ?)");
        statement.bind(1, license_key_hash).bind(2, account.id).bind(3, now);
        statement.step();
    }
    transaction.commit();
    outcome.status = PollOutcome::Status::verified;
    outcome.account = std::move(account);
    return outcome;
}

std::optional<Account> SqliteStore::account_for_license(const std::string& license_key_hash)
{
    std::lock_guard lock(mutex_);
    auto statement = prepared(
        "SELECT accounts.id, accounts.email, accounts.tier FROM license_keys"
        " JOIN accounts ON accounts.id = license_keys.account_id"
        " WHERE license_keys.key_hash = ?");
    statement.bind(1, license_key_hash);
    if (!statement.step())
        return std::nullopt;
    return Account{statement.integer(0), statement.text(1), statement.text(2)};
}

std::optional<std::uint32_t> SqliteStore::count_request(
    std::int64_t account_id, const std::string& day, std::uint32_t limit)
{
    if (limit == 0)
        return std::nullopt;
    std::lock_guard lock(mutex_);
    auto statement = prepared(
        "INSERT INTO daily_usage(account_id, day, used) VALUES(?, ?, 1)"
        " ON CONFLICT(account_id, day) DO UPDATE SET used = used + 1 WHERE used < ?"
        " RETURNING used");
    statement.bind(1, account_id).bind(2, day).bind(3, static_cast<std::int64_t>(limit));
    if (!statement.step())
        return std::nullopt;
    const auto used = static_cast<std::uint32_t>(statement.integer(0));
    while (statement.step()) {}
    return used;
}

void SqliteStore::release_request(std::int64_t account_id, const std::string& day)
{
    std::lock_guard lock(mutex_);
    auto statement = prepared("UPDATE daily_usage SET used = used - 1 WHERE account_id = ? AND day = ? AND used > 0");
    statement.bind(1, account_id).bind(2, day);
    statement.step();
}

std::uint32_t SqliteStore::requests_used(std::int64_t account_id, const std::string& day)
{
    std::lock_guard lock(mutex_);
    auto statement = prepared("SELECT used FROM daily_usage WHERE account_id = ? AND day = ?");
    statement.bind(1, account_id).bind(2, day);
    return statement.step() ? static_cast<std::uint32_t>(statement.integer(0)) : 0;
}

} // namespace vellora::service

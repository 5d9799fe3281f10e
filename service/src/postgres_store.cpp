/*
 * Stores accounts, license keys, sign-in attempts and daily request counts in PostgreSQL through
 * libpq. A store method borrows a connection from a shared pool, runs prepared statements on it,
 * and gives it back when the borrowing object goes out of scope. The constructor opens the first
 * connection and brings the schema up to date in one transaction before other methods can run.
 * Where requests may race, the decision is made by one SQL statement or under row locks, so
 * several service instances can share a database. Failures of the database surface as StoreError.
 */
#include "postgres_store.h"

#include <libpq-fe.h>

#include <array>
#include <charconv>
#include <set>
#include <utility>

namespace vellora::service {

namespace {

// Attempts are kept a day past their expiry (for the per-address limit), then removed.
constexpr std::int64_t kAttemptRetentionSeconds = std::int64_t{24} * 60 * 60;

// Held for the length of the schema check, so instances starting together upgrade one at a time.
constexpr const char* kSchemaLockKey = "7426351209";

// Each entry brings the schema from the version before it to its own number.
constexpr std::array<const char*, PostgresStore::kSchemaVersion> kMigrations = {
    R"SQL(
CREATE TABLE accounts(
    id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    email TEXT NOT NULL UNIQUE,
    tier TEXT NOT NULL,
    created_at BIGINT NOT NULL);
CREATE TABLE license_keys(
    key_hash TEXT PRIMARY KEY,
    account_id BIGINT NOT NULL REFERENCES accounts(id),
    created_at BIGINT NOT NULL);
CREATE TABLE sign_in_attempts(
    token_hash TEXT PRIMARY KEY,
    poll_id TEXT NOT NULL,
    email TEXT NOT NULL,
    created_at BIGINT NOT NULL,
    expires_at BIGINT NOT NULL,
    verified_at BIGINT,
    taken_at BIGINT);
CREATE INDEX sign_in_attempts_by_poll_id ON sign_in_attempts(poll_id);
CREATE INDEX sign_in_attempts_by_email ON sign_in_attempts(email, created_at);
CREATE INDEX sign_in_attempts_by_expiry ON sign_in_attempts(expires_at);
CREATE TABLE daily_usage(
    account_id BIGINT NOT NULL REFERENCES accounts(id),
    day TEXT NOT NULL,
    used INTEGER NOT NULL,
    PRIMARY KEY(account_id, day));
)SQL",
};

// A statement prepared once per connection, under its name.
struct Query {
    // Must differ between queries: a connection remembers prepared statements by this name alone,
    // so a second query reusing it would run the first one's text.
    const char* name;
    // The order of the selected columns matters, because callers read results by column index.
    const char* sql;
};

constexpr Query kRecentByEmail{
    "recent_by_email", "SELECT count(*) FROM sign_in_attempts WHERE email = $1 AND created_at >= $2"};
constexpr Query kRecentByPollId{
    "recent_by_poll_id", "SELECT count(*) FROM sign_in_attempts WHERE poll_id = $1 AND created_at >= $2"};
constexpr Query kForgetOldAttempts{"forget_old_attempts", "DELETE FROM sign_in_attempts WHERE expires_at < $1"};
constexpr Query kCreateAttempt{"create_attempt",
    "INSERT INTO sign_in_attempts(token_hash, poll_id, email, created_at, expires_at) VALUES($1, $2, $3, $4, $5)"};
constexpr Query kLinkState{
    "link_state", "SELECT expires_at, verified_at, taken_at FROM sign_in_attempts WHERE token_hash = $1"};
// The one time in $2 is both written and compared with the expiry, so a link expiring at 1000 can
// be confirmed at 999 but not at 1000.
constexpr Query kVerifyAttempt{"verify_attempt",
    "UPDATE sign_in_attempts SET verified_at = $2 WHERE token_hash = $1"
    " AND verified_at IS NULL AND taken_at IS NULL AND expires_at > $2"};
// FOR UPDATE makes a second transaction on the same poll wait, and then see the values the first
// one committed.
constexpr Query kLockPollAttempts{"lock_poll_attempts",
    "SELECT email, expires_at, verified_at, taken_at FROM sign_in_attempts WHERE poll_id = $1 FOR UPDATE"};
// Marks every attempt of the poll, unconfirmed ones too, so that no other link of it can be
// confirmed afterwards: the confirming update requires taken_at to be null.
constexpr Query kTakePoll{"take_poll", "UPDATE sign_in_attempts SET taken_at = $2 WHERE poll_id = $1"};
// An email that already has an account keeps its row and its tier. Nothing is returned in that
// case, so the account is read by a separate statement.
constexpr Query kCreateAccount{
    "create_account", "INSERT INTO accounts(email, tier, created_at) VALUES($1, $2, $3) ON CONFLICT(email) DO NOTHING"};
constexpr Query kAccountByEmail{"account_by_email", "SELECT id, email, tier FROM accounts WHERE email = $1"};
constexpr Query kCreateLicense{
    "create_license", "INSERT INTO license_keys(key_hash, account_id, created_at) VALUES($1, $2, $3)"};
constexpr Query kAccountForLicense{"account_for_license",
    "SELECT accounts.id, accounts.email, accounts.tier FROM license_keys"
    " JOIN accounts ON accounts.id = license_keys.account_id WHERE license_keys.key_hash = $1"};
// Check and increment are one statement, so parallel requests cannot pass the limit together. With
// a limit of 3 the calls return 1, 2 and 3; the fourth fails the WHERE, changes nothing and
// returns no row. The first insert of a day is not compared with the limit.
constexpr Query kCountRequest{"count_request",
    "INSERT INTO daily_usage(account_id, day, used) VALUES($1, $2, 1)"
    " ON CONFLICT(account_id, day) DO UPDATE SET used = daily_usage.used + 1 WHERE daily_usage.used < $3"
    " RETURNING used"};
// The condition keeps the count from going below zero; a day without a row is left without one.
constexpr Query kReleaseRequest{
    "release_request", "UPDATE daily_usage SET used = used - 1 WHERE account_id = $1 AND day = $2 AND used > 0"};
constexpr Query kRequestsUsed{"requests_used", "SELECT used FROM daily_usage WHERE account_id = $1 AND day = $2"};

// Gives the first needle found, in the order listed, or an empty string when none occurs. Callers
// only test for emptiness.
std::string contains_any(const std::string& text, std::initializer_list<const char*> needles)
{
    for (const char* needle : needles) {
        if (text.find(needle) != std::string::npos)
            return needle;
    }
    return {};
}

// libpq ends its messages with a newline, which would otherwise land inside the exception text.
std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// Reads a number that the server sent as text. The whole text must be a decimal integer that fits:
// "42" gives 42, while "42x", an empty text or an overflow throws. SQL nulls arrive as empty text,
// so nullable columns need a PQgetisnull test first.
std::int64_t integer_of(const char* text)
{
    std::int64_t value = 0;
    const std::string_view view(text);
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
    if (error != std::errc() || end != view.data() + view.size())
        throw StoreError("storage failed: the database answered a number that is not one");
    return value;
}

} // namespace

bool is_postgres_url(const std::string& url)
{
    return url.starts_with("postgresql://") || url.starts_with("postgres://");
}

std::string redacted_database_url(const std::string& url)
{
    std::string shown = url;
    const auto scheme_end = shown.find("://");
    if (scheme_end != std::string::npos) {
        // The authority ends at the first slash, question mark or hash, so an @ later in the path
        // or parameters is not taken for the end of the credentials.
        const auto authority_end = shown.find_first_of("/?#", scheme_end + 3);
        const auto at = shown.rfind('@', authority_end == std::string::npos ? std::string::npos : authority_end);
        if (at != std::string::npos && at > scheme_end) {
            const auto colon = shown.find(':', scheme_end + 3);
            // In ann@host:5432 the first colon comes after the @ and introduces a port, so nothing
            // is replaced.
            if (colon != std::string::npos && colon < at)
                shown.replace(colon + 1, at - colon - 1, "***");
        }
    }
    // A password can also be given as a query parameter.
    for (std::size_t found = shown.find("password="); found != std::string::npos;
         found = shown.find("password=", found + 1)) {
        // Only a whole parameter name counts: in "sslpassword=" the match is preceded by a letter
        // and is passed over.
        if (found > 0 && shown[found - 1] != '?' && shown[found - 1] != '&')
            continue;
        const auto value_start = found + 9;
        const auto value_end = shown.find('&', value_start);
        shown.replace(value_start, (value_end == std::string::npos ? shown.size() : value_end) - value_start, "***");
    }
    return shown;
}

// One connection to the server, with the statements it has prepared.
class PostgresStore::Connection {
public:
    using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

    // Returns only with an established connection; otherwise throws a StoreError whose URL is
    // redacted.
    explicit Connection(const std::string& url)
    {
        // The URL's own settings win over these (later keywords override earlier ones).
        const char* keywords[] = {"connect_timeout", "application_name", "dbname", nullptr};
        const char* values[] = {"10", "vellora-service", url.c_str(), nullptr};
        // The final 1 lets libpq expand the URL passed as dbname into its separate settings.
        // Without it the URL would be taken as a plain database name.
        connection_ = PQconnectdbParams(keywords, values, 1);
        if (!connection_)
            throw StoreError("cannot use the database " + redacted_database_url(url) + ": out of memory");
        if (PQstatus(connection_) != CONNECTION_OK) {
            // The message belongs to the connection object, so it is copied before PQfinish frees
            // it.
            const std::string reason = trimmed(PQerrorMessage(connection_));
            // A failed connection must still be finished, and the destructor does not run for an
            // object whose constructor throws.
            PQfinish(connection_);
            connection_ = nullptr;
            throw StoreError(describe_connect_failure(url, reason));
        }
        // The server's notices ("already exists, skipping") are not for the service's log.
        PQsetNoticeProcessor(
            connection_, [](void*, const char*) {}, nullptr);
    }
    ~Connection()
    {
        if (connection_)
            PQfinish(connection_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // True when the connection can serve another borrower: it is up and has no open or failed
    // transaction. This reads libpq's local state and sends nothing to the server.
    bool healthy() const
    {
        return PQstatus(connection_) == CONNECTION_OK && PQtransactionStatus(connection_) == PQTRANS_IDLE;
    }

    // Runs `query` with its values as parameters, never spliced into the text.
    Result run(const Query& query, std::initializer_list<std::string> parameters)
    {
        // Preparing happens on first use in each connection. The name is recorded only after the
        // check passes, so a failed preparation is tried again next time.
        if (!prepared_.contains(query.name)) {
            Result made(PQprepare(connection_, query.name, query.sql, 0, nullptr), &PQclear);
            check(made.get());
            prepared_.insert(query.name);
        }
        std::vector<const char*> values;
        values.reserve(parameters.size());
        for (const auto& parameter : parameters)
            values.push_back(parameter.c_str());
        // Parameters travel as null-terminated text and the server infers their types. The
        // pointers refer to the caller's strings, which live until the call returns.
        Result result(
            PQexecPrepared(connection_, query.name, static_cast<int>(values.size()), values.data(), nullptr, nullptr, 0),
            &PQclear);
        check(result.get());
        return result;
    }

    // Runs fixed text without values (transaction control, the schema).
    Result run(const char* sql)
    {
        // PQexec accepts several statements in one text, which the migrations rely on. It stops at
        // the first that fails and reports that error.
        Result result(PQexec(connection_, sql), &PQclear);
        check(result.get());
        return result;
    }

private:
    // Sorts libpq's message into causes an operator can act on. The order matters: 'role "ann"
    // does not exist' must count as refused credentials before the wording for a missing database
    // is tried.
    static std::string describe_connect_failure(const std::string& url, const std::string& reason)
    {
        const std::string where = redacted_database_url(url);
        if (!contains_any(reason,
                {"password authentication failed", "no password supplied", "authentication failed", "role \"",
                    "no pg_hba.conf entry"})
                 .empty())
            return "the database server refused the credentials given in " + where + ": " + reason;
        if (!contains_any(reason, {"database \""}).empty() && !contains_any(reason, {"does not exist"}).empty())
            return "the database named in " + where + " does not exist: " + reason;
        // A message that mentions "connection to server" came from an actual attempt to connect,
        // so the address itself was readable and the final case applies.
        if (!contains_any(reason, {"invalid", "missing", "unexpected"}).empty() &&
            contains_any(reason, {"connection to server"}).empty())
            return "the database address " + where + " is not valid: " + reason;
        return "cannot reach the database server of " + where + ": " + reason;
    }

    // Accepts commands and queries that completed, including those that returned no rows. Anything
    // else throws.
    void check(const PGresult* result) const
    {
        // libpq returns a null result when it runs out of memory or cannot send the command; the
        // explanation is then held by the connection.
        const auto status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
            return;
        throw StoreError(
            "storage failed: " + trimmed(result ? PQresultErrorMessage(result) : PQerrorMessage(connection_)));
    }

    PGconn* connection_ = nullptr;
    // Lives and dies with the connection, as the server's prepared statements do. A rollback does
    // not remove them, so the set stays right after a failed transaction.
    std::set<std::string> prepared_;
};

// A connection out of the pool for one verb. A connection left broken or inside a transaction
// is closed rather than given back.
class PostgresStore::Borrowed {
public:
    Borrowed(PostgresStore& store, std::unique_ptr<Connection> connection)
        : store_(store), connection_(std::move(connection))
    {
    }
    // Moving empties the source's pointer, so only the final holder gives the connection back.
    Borrowed(Borrowed&&) = default;
    // Hands the connection over whether the verb returned or threw. The store must outlive this
    // object.
    ~Borrowed()
    {
        if (connection_)
            store_.give_back(std::move(connection_));
    }
    Connection* operator->() { return connection_.get(); }

private:
    PostgresStore& store_;
    std::unique_ptr<Connection> connection_;
};

namespace {

// Commits when the scope completes, rolls back when it is left by an exception.
template <typename Connection>
class Transaction {
public:
    // Declare it after the borrowed connection: destruction runs in reverse, so the transaction
    // ends before the pool checks whether the connection is idle.
    explicit Transaction(Connection& connection) : connection_(connection) { connection_->run("BEGIN"); }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction()
    {
        if (!committed_) {
            try {
                // An exception must not leave a destructor, least of all while another is in
                // flight, so a failing rollback is swallowed.
                connection_->run("ROLLBACK");
            } catch (const StoreError&) {
                // The connection is broken; the pool closes it.
            }
        }
    }
    void commit()
    {
        connection_->run("COMMIT");
        // Set only after the server accepted the commit; if COMMIT throws, the destructor still
        // tries to roll back.
        committed_ = true;
    }

private:
    Connection& connection_;
    bool committed_ = false;
};

std::string text(std::int64_t number) { return std::to_string(number); }

} // namespace

// Connects and upgrades the schema, or throws without leaving a partial upgrade behind. The pool
// holds at least one connection, since borrowing from a pool of size zero would wait forever.
PostgresStore::PostgresStore(const std::string& url, int pool_size) : url_(url), pool_size_(std::max(1, pool_size))
{
    auto connection = std::make_unique<Connection>(url_);
    // Counted before Borrowed exists, because giving back an unhealthy connection subtracts one.
    ++open_;
    Borrowed borrowed(*this, std::move(connection));
    Transaction transaction(borrowed);
    // The lock belongs to the transaction, so commit and rollback both release it. It is taken
    // before the version is read, so an instance that waited sees the version its predecessor
    // wrote.
    borrowed->run(("SELECT pg_advisory_xact_lock(" + std::string(kSchemaLockKey) + ")").c_str());
    borrowed->run("CREATE TABLE IF NOT EXISTS vellora_schema(version INTEGER NOT NULL)");
    const auto found = borrowed->run("SELECT max(version) FROM vellora_schema");
    // max() over an empty table yields one row holding null, which stands for version 0, a
    // database with no schema yet.
    const int version = PQgetisnull(found.get(), 0, 0) ? 0 : static_cast<int>(integer_of(PQgetvalue(found.get(), 0, 0)));
    if (version > kSchemaVersion) {
        throw StoreError("the database " + redacted_database_url(url_) + " holds schema version " +
            std::to_string(version) + ", newer than the " + std::to_string(kSchemaVersion) +
            " this vellora-service knows; run a vellora-service at least as new as the one that upgraded it");
    }
    // Entry n - 1 leads to version n: from version 3 to 5, entries 3 and 4 run. They share the
    // transaction with the version row, so a failure undoes all of them.
    for (int next = version + 1; next <= kSchemaVersion; ++next)
        borrowed->run(kMigrations[static_cast<std::size_t>(next - 1)]);
    if (version < kSchemaVersion) {
        // The old row is replaced, so the table keeps a single version.
        borrowed->run("DELETE FROM vellora_schema");
        borrowed->run(("INSERT INTO vellora_schema(version) VALUES(" + std::to_string(kSchemaVersion) + ")").c_str());
    }
    transaction.commit();
}

PostgresStore::~PostgresStore() = default;

// Reuses an idle connection, opens one while the pool has room, or else blocks until one is given
// back. There is no time limit on that wait, so code already holding a connection should pass it
// on rather than borrow again.
PostgresStore::Borrowed PostgresStore::borrow()
{
    std::unique_lock lock(mutex_);
    returned_.wait(lock, [this] { return !idle_.empty() || open_ < pool_size_; });
    if (!idle_.empty()) {
        // The most recently returned connection goes out first.
        auto connection = std::move(idle_.back());
        idle_.pop_back();
        return Borrowed(*this, std::move(connection));
    }
    // Reserves the place before unlocking. Other threads then cannot exceed the pool size while
    // this one connects, and they need not wait for the network.
    ++open_;
    lock.unlock();
    try {
        return Borrowed(*this, std::make_unique<Connection>(url_));
    } catch (...) {
        // The reserved place is freed and a waiter woken, who may then try to connect itself.
        lock.lock();
        --open_;
        returned_.notify_one();
        throw;
    }
}

void PostgresStore::give_back(std::unique_ptr<Connection> connection)
{
    const bool keep = connection->healthy();
    // Closed before the lock is taken, so other borrowers are not held up by it.
    if (!keep)
        connection.reset();
    std::lock_guard lock(mutex_);
    if (keep)
        idle_.push_back(std::move(connection));
    else
        --open_;
    // Either outcome lets one waiter go on: there is an idle connection to take or room to open a
    // new one.
    returned_.notify_one();
}

int PostgresStore::schema_version()
{
    auto connection = borrow();
    const auto found = connection->run("SELECT max(version) FROM vellora_schema");
    return PQgetisnull(found.get(), 0, 0) ? 0 : static_cast<int>(integer_of(PQgetvalue(found.get(), 0, 0)));
}

// Counts attempts created at or after `since`, for the email and for the poll separately. The two
// counts are separate statements, so an attempt written between them may appear in only the
// second.
RecentAttempts PostgresStore::recent_attempts(const std::string& email, const std::string& poll_id, std::int64_t since)
{
    auto connection = borrow();
    RecentAttempts recent;
    // The temporary result lives to the end of the full expression, so the text from PQgetvalue is
    // still valid while it is parsed.
    recent.by_email =
        static_cast<int>(integer_of(PQgetvalue(connection->run(kRecentByEmail, {email, text(since)}).get(), 0, 0)));
    recent.by_poll_id =
        static_cast<int>(integer_of(PQgetvalue(connection->run(kRecentByPollId, {poll_id, text(since)}).get(), 0, 0)));
    return recent;
}

void PostgresStore::create_attempt(const SignInAttempt& attempt)
{
    auto connection = borrow();
    // Housekeeping in its own statement: the new attempt never waits on, nor deadlocks with, an
    // instance removing the same old rows.
    connection->run(kForgetOldAttempts, {text(attempt.created_at - kAttemptRetentionSeconds)});
    connection->run(kCreateAttempt,
        {attempt.token_hash, attempt.poll_id, attempt.email, text(attempt.created_at), text(attempt.expires_at)});
}

namespace {

// Works on the caller's connection instead of borrowing a second one, which in a pool of one would
// wait for itself.
template <typename Connection>
LinkState link_state(Connection& connection, const std::string& token_hash, std::int64_t now)
{
    const auto found = connection->run(kLinkState, {token_hash});
    if (PQntuples(found.get()) == 0)
        return LinkState::unknown;
    // Columns 1 and 2 are verified_at and taken_at. This test precedes the expiry, so a confirmed
    // link reports used even after it has expired.
    if (!PQgetisnull(found.get(), 0, 1) || !PQgetisnull(found.get(), 0, 2))
        return LinkState::used;
    if (now >= integer_of(PQgetvalue(found.get(), 0, 0)))
        return LinkState::expired;
    return LinkState::usable;
}

} // namespace

LinkState PostgresStore::inspect_link(const std::string& token_hash, std::int64_t now)
{
    auto connection = borrow();
    return link_state(connection, token_hash, now);
}

LinkState PostgresStore::verify_attempt(const std::string& token_hash, std::int64_t now)
{
    auto connection = borrow();
    // The update itself decides: of two confirmations at once, one changes the row.
    const auto updated = connection->run(kVerifyAttempt, {token_hash, text(now)});
    // PQcmdTuples gives the number of changed rows as text. token_hash is the primary key, so it
    // is "1" or "0".
    if (std::string_view(PQcmdTuples(updated.get())) == "1")
        return LinkState::usable;
    const LinkState state = link_state(connection, token_hash, now);
    // Usable after the update found nothing: it expired between the two statements' clocks.
    return state == LinkState::usable ? LinkState::expired : state;
}

// Exchanges a confirmed poll for an account and a license key, once. Marking the attempts,
// creating the account and storing the key commit together, so a failure between them leaves the
// poll still takeable.
PollOutcome PostgresStore::take_session(const std::string& poll_id, const std::string& license_key_hash,
    const std::string& new_account_tier, std::int64_t now, std::int64_t take_within)
{
    auto connection = borrow();
    Transaction transaction(connection);

    // The attempts of the poll stay locked until the commit: a second taker waits here and then
    // reads them as taken.
    bool any_taken = false;
    bool any_pending = false;
    // Holds its own copy of the email, since the rows are freed at the end of the block below.
    std::optional<std::string> verified_email;
    {
        const auto rows = connection->run(kLockPollAttempts, {poll_id});
        for (int row = 0; row < PQntuples(rows.get()); ++row) {
            if (!PQgetisnull(rows.get(), row, 3))
                any_taken = true;
            else if (!PQgetisnull(rows.get(), row, 2)) {
                // A confirmation can be collected only for a while: confirmed at 1000 with
                // take_within 600, it counts at 1599 but not at 1600. A late one sets no flag and
                // so does not count as pending either.
                if (now < integer_of(PQgetvalue(rows.get(), row, 2)) + take_within)
                    verified_email = PQgetvalue(rows.get(), row, 0);
            } else if (now < integer_of(PQgetvalue(rows.get(), row, 1))) {
                any_pending = true;
            }
        }
    }
    PollOutcome outcome;
    // One taken attempt closes the whole poll, whatever the others say. An unknown poll has no
    // rows and also ends here as expired. Returning without a commit rolls back and releases the
    // row locks.
    if (any_taken || (!verified_email && !any_pending)) {
        outcome.status = PollOutcome::Status::expired;
        return outcome;
    }
    if (!verified_email) {
        outcome.status = PollOutcome::Status::pending;
        return outcome;
    }

    connection->run(kTakePoll, {poll_id, text(now)});
    connection->run(kCreateAccount, {*verified_email, new_account_tier, text(now)});
    Account account;
    {
        // Finds the account whether it was created just now or existed before, so a returning user
        // gets the stored tier and not new_account_tier.
        const auto found = connection->run(kAccountByEmail, {*verified_email});
        if (PQntuples(found.get()) == 0)
            throw StoreError("storage failed: the account just written is missing");
        account = Account{
            integer_of(PQgetvalue(found.get(), 0, 0)), PQgetvalue(found.get(), 0, 1), PQgetvalue(found.get(), 0, 2)};
    }
    connection->run(kCreateLicense, {license_key_hash, text(account.id), text(now)});
    transaction.commit();
    outcome.status = PollOutcome::Status::verified;
    outcome.account = std::move(account);
    return outcome;
}

std::optional<Account> PostgresStore::account_for_license(const std::string& license_key_hash)
{
    auto connection = borrow();
    const auto found = connection->run(kAccountForLicense, {license_key_hash});
    if (PQntuples(found.get()) == 0)
        return std::nullopt;
    return Account{
        integer_of(PQgetvalue(found.get(), 0, 0)), PQgetvalue(found.get(), 0, 1), PQgetvalue(found.get(), 0, 2)};
}

// Counts one request against the day's limit and returns the new total, or nothing when the limit
// is already reached.
std::optional<std::uint32_t> PostgresStore::count_request(
    std::int64_t account_id, const std::string& day, std::uint32_t limit)
{
    // Needed because the first request of a day is inserted with a count of 1 without looking at
    // the limit.
    if (limit == 0)
        return std::nullopt;
    auto connection = borrow();
    const auto counted = connection->run(kCountRequest, {text(account_id), day, text(limit)});
    if (PQntuples(counted.get()) == 0)
        return std::nullopt;
    return static_cast<std::uint32_t>(integer_of(PQgetvalue(counted.get(), 0, 0)));
}

// Takes back one counted request. Pass the day it was counted under, which after midnight is no
// longer the current one.
void PostgresStore::release_request(std::int64_t account_id, const std::string& day)
{
    auto connection = borrow();
    connection->run(kReleaseRequest, {text(account_id), day});
}

std::uint32_t PostgresStore::requests_used(std::int64_t account_id, const std::string& day)
{
    auto connection = borrow();
    const auto found = connection->run(kRequestsUsed, {text(account_id), day});
    // The day's row appears with its first counted request, so no row means none were used.
    return PQntuples(found.get()) == 0 ? 0 : static_cast<std::uint32_t>(integer_of(PQgetvalue(found.get(), 0, 0)));
}

} // namespace vellora::service

#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace vellora::service {

// Times are whole seconds since the Unix epoch; days are UTC dates written "YYYY-MM-DD".

// One e-mailed sign-in link. Only the SHA-256 of its token is kept.
struct SignInAttempt {
    std::string token_hash;
    std::string poll_id;
    std::string email;
    std::int64_t created_at = 0;
    std::int64_t expires_at = 0;
};

// What a sign-in link can still do.
enum class LinkState { usable, used, expired, unknown };

struct Account {
    std::int64_t id = 0;
    std::string email;
    std::string tier;
};

// The answer to one poll of a sign-in attempt. `account` is set only when verified.
struct PollOutcome {
    enum class Status { pending, expired, verified };
    Status status = Status::expired;
    std::optional<Account> account;
};

// How many links were asked for recently, by one address and by one poll id.
struct RecentAttempts {
    int by_email = 0;
    int by_poll_id = 0;
};

// A failure of the storage itself (disk full, a corrupt file): not the caller's fault.
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Everything the service keeps, as the service's own verbs. Each call is one atomic step, safe to
// make from several threads at once. A second backend (a shared database for several instances)
// implements this same interface.
class Store {
public:
    virtual ~Store() = default;

    virtual RecentAttempts recent_attempts(const std::string& email, const std::string& poll_id, std::int64_t since) = 0;
    virtual void create_attempt(const SignInAttempt& attempt) = 0;

    // Looks at a link without changing anything (a GET of the link).
    virtual LinkState inspect_link(const std::string& token_hash, std::int64_t now) = 0;
    // Marks the link's attempt verified when it is usable; answers the state it was found in.
    virtual LinkState verify_attempt(const std::string& token_hash, std::int64_t now) = 0;

    // Hands out the session of a verified attempt once: the account of its address (created with
    // `new_account_tier` when it is new) gets the license key whose hash is given, and the attempt
    // is used up. A verified attempt not taken within `take_within` seconds counts as expired.
    virtual PollOutcome take_session(const std::string& poll_id, const std::string& license_key_hash,
        const std::string& new_account_tier, std::int64_t now, std::int64_t take_within) = 0;

    virtual std::optional<Account> account_for_license(const std::string& license_key_hash) = 0;

    // Counts one request of the day when fewer than `limit` were counted: answers the count after
    // it, or nothing when the limit was already reached.
    virtual std::optional<std::uint32_t> count_request(
        std::int64_t account_id, const std::string& day, std::uint32_t limit) = 0;
    // Takes back one counted request (the answer could not be produced).
    virtual void release_request(std::int64_t account_id, const std::string& day) = 0;
    virtual std::uint32_t requests_used(std::int64_t account_id, const std::string& day) = 0;
};

} // namespace vellora::service

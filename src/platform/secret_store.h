#pragma once

#include <map>
#include <optional>
#include <string>

namespace vellora::platform {

// What a call to the secret store came to. An absent, locked or silent secret service is an
// ordinary outcome here, not an exception: `failure` says why the call did not work.
struct SecretStatus {
    std::string failure;

    bool ok() const { return failure.empty(); }
    static SecretStatus failed(std::string why);
};

// A lookup has three outcomes: a value, nothing stored (ok without a value), or a failure.
template <class T>
struct SecretLookup {
    std::optional<T> value;
    std::string failure;

    bool ok() const { return failure.empty(); }
    static SecretLookup failed(std::string why)
    {
        SecretLookup lookup;
        lookup.failure = why.empty() ? std::string("unknown secret store failure") : std::move(why);
        return lookup;
    }
};

using ApiKeys = std::map<std::string, std::string>;

// The user's own secret store (the keyring on Linux, the credential store on Windows), holding the
// session credential and the map of API keys so that neither is ever written to disk in plain.
//
// Every call may block: on the store's inter-process channel, or on an unlock prompt that nobody
// may ever answer. Implementations bound each call, and callers make them from the blocking pool;
// a call made on the main thread is refused with a failure rather than risk a frozen window.
//
// The public calls hold the rules; a backend supplies only the three per-entry operations.
class SecretStore {
public:
    SecretStore() = default;
    SecretStore(const SecretStore&) = delete;
    SecretStore& operator=(const SecretStore&) = delete;
    virtual ~SecretStore() = default;

    SecretLookup<std::string> lookup_credential();
    // An empty credential means signed out, so storing one removes the stored credential.
    SecretStatus store_credential(const std::string& credential);
    SecretStatus remove_credential();

    SecretLookup<ApiKeys> lookup_api_keys();
    // An empty map removes the stored entry, so no stale keys outlive the user's own.
    SecretStatus store_api_keys(const ApiKeys& keys);
    SecretStatus remove_api_keys();

protected:
    enum class Entry { credential, api_keys };

    // Removing an entry that is not there is a success.
    virtual SecretLookup<std::string> lookup_impl(Entry entry) = 0;
    virtual SecretStatus store_impl(Entry entry, const std::string& secret) = 0;
    virtual SecretStatus remove_impl(Entry entry) = 0;
};

// The process's secret store: installed once by the program at start (or by a test), read from
// any thread. Null while none is installed; the settings then keep protected values in memory.
SecretStore* secret_store();
void set_secret_store(SecretStore* store);

} // namespace vellora::platform

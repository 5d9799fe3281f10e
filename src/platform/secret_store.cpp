/*
 * Applies the rules shared by all backends before a per-entry operation runs. Each lookup, store
 * and remove call first refuses the main thread, then works on one entry through the backend's
 * virtual operations. API keys are encoded as JSON text on the way in and decoded on the way out,
 * and failures come back as text in the result. The installed store is a single process-wide
 * atomic pointer.
 */
#include "platform/secret_store.h"

#include "framework/executor.h"

#include <nlohmann/json.hpp>

#include <atomic>

namespace vellora::platform {

namespace {

// Not owned: replacing the pointer destroys nothing, so whoever installs a store must keep it
// alive while other threads may still use it.
std::atomic<SecretStore*> installed_store{nullptr};

constexpr const char* main_thread_refusal =
    "the secret store is not called on the main thread: it may wait on an unlock prompt";

bool on_main_thread() { return framework::main_executor().is_main_thread(); }

} // namespace

SecretStatus SecretStatus::failed(std::string why)
{
    // ok() tests for an empty text, so an empty reason left as it is would read as success.
    SecretStatus status;
    status.failure = why.empty() ? std::string("unknown secret store failure") : std::move(why);
    return status;
}

SecretLookup<std::string> SecretStore::lookup_credential()
{
    if (on_main_thread())
        return SecretLookup<std::string>::failed(main_thread_refusal);
    return lookup_impl(Entry::credential);
}

SecretStatus SecretStore::store_credential(const std::string& credential)
{
    if (on_main_thread())
        return SecretStatus::failed(main_thread_refusal);
    if (credential.empty())
        return remove_impl(Entry::credential);
    return store_impl(Entry::credential, credential);
}

SecretStatus SecretStore::remove_credential()
{
    if (on_main_thread())
        return SecretStatus::failed(main_thread_refusal);
    return remove_impl(Entry::credential);
}

// The map travels as one entry holding a JSON object, so a backend stores only texts and a lookup
// sees the whole map or nothing, never half of an update.
SecretLookup<ApiKeys> SecretStore::lookup_api_keys()
{
    if (on_main_thread())
        return SecretLookup<ApiKeys>::failed(main_thread_refusal);
    auto stored = lookup_impl(Entry::api_keys);
    if (!stored.ok())
        return SecretLookup<ApiKeys>::failed(std::move(stored.failure));
    // No entry is ok without a value, whereas a stored {} comes back as an empty map.
    if (!stored.value)
        return {};

    // With exceptions off, malformed text parses to a discarded value, which is not an object, so
    // the next check catches it too.
    auto parsed = nlohmann::json::parse(*stored.value, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object())
        return SecretLookup<ApiKeys>::failed("the stored API keys are not a JSON object");
    ApiKeys keys;
    for (const auto& [name, value] : parsed.items()) {
        // One bad value fails the whole lookup: {"a":"x","b":1} returns no keys rather than a
        // alone.
        if (!value.is_string())
            return SecretLookup<ApiKeys>::failed("a stored API key is not a string");
        keys.emplace(name, value.get<std::string>());
    }
    SecretLookup<ApiKeys> lookup;
    lookup.value = std::move(keys);
    return lookup;
}

SecretStatus SecretStore::store_api_keys(const ApiKeys& keys)
{
    if (on_main_thread())
        return SecretStatus::failed(main_thread_refusal);
    if (keys.empty())
        return remove_impl(Entry::api_keys);

    std::string encoded;
    try {
        encoded = nlohmann::json(keys).dump();
    } catch (const nlohmann::json::exception&) {
        // Only text that is not UTF-8 gets here; storing a mangled key would be worse than none.
        return SecretStatus::failed("an API key is not valid UTF-8 text");
    }
    return store_impl(Entry::api_keys, encoded);
}

SecretStatus SecretStore::remove_api_keys()
{
    if (on_main_thread())
        return SecretStatus::failed(main_thread_refusal);
    return remove_impl(Entry::api_keys);
}

SecretStore* secret_store() { return installed_store.load(); }

void set_secret_store(SecretStore* store) { installed_store.store(store); }

} // namespace vellora::platform

#include "platform/linux/libsecret_store.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace vellora::platform {

namespace {

const SecretSchema settings_schema = {
    "ai.vellora.Settings",
    SECRET_SCHEMA_NONE,
    {
        {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"entry", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// A GCancellable that a watchdog thread cancels once the bound has passed, unless the call came
// back first. libsecret's blocking calls spin their own main context, so no GLib timeout source
// can reach into them; cancellation is the one handle they honour.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds bound)
        : cancellable_(g_cancellable_new()), watchdog_([this, bound] {
              std::unique_lock lock(mutex_);
              if (!finished_signal_.wait_for(lock, bound, [this] { return finished_; }))
                  g_cancellable_cancel(cancellable_);
          })
    {
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
    ~Deadline()
    {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        finished_signal_.notify_one();
        watchdog_.join();
        g_object_unref(cancellable_);
    }

    GCancellable* cancellable() const { return cancellable_; }
    bool expired() const { return g_cancellable_is_cancelled(cancellable_); }

private:
    std::mutex mutex_;
    std::condition_variable finished_signal_;
    bool finished_ = false;
    GCancellable* cancellable_;
    std::thread watchdog_;
};

// Turns a libsecret error into the failure text, naming the bound when it was the watchdog.
std::string describe(GError* error, const Deadline& deadline, std::chrono::milliseconds bound)
{
    if (deadline.expired())
        return "the secret service did not answer within " + std::to_string(bound.count()) + " ms";
    std::string text = error && error->message ? error->message : "unknown libsecret failure";
    return "secret service: " + text;
}

struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() { g_clear_error(&error); }
};

} // namespace

const char* LibsecretStore::entry_name(Entry entry)
{
    return entry == Entry::credential ? "license_key" : "api_keys";
}

LibsecretStore::LibsecretStore(std::string application, std::chrono::milliseconds bound)
    : application_(std::move(application)), bound_(bound)
{
}

SecretLookup<std::string> LibsecretStore::lookup_impl(Entry entry)
{
    Deadline deadline(bound_);
    ErrorHolder holder;
    gchar* secret = secret_password_lookup_sync(&settings_schema, deadline.cancellable(), &holder.error,
        "application", application_.c_str(), "entry", entry_name(entry), nullptr);
    if (holder.error)
        return SecretLookup<std::string>::failed(describe(holder.error, deadline, bound_));
    SecretLookup<std::string> lookup;
    if (secret) {
        lookup.value = std::string(secret);
        secret_password_free(secret);
    }
    return lookup;
}

SecretStatus LibsecretStore::store_impl(Entry entry, const std::string& secret)
{
    const std::string label = application_ + (entry == Entry::credential ? " session credential" : " API keys");
    Deadline deadline(bound_);
    ErrorHolder holder;
    gboolean stored = secret_password_store_sync(&settings_schema, SECRET_COLLECTION_DEFAULT, label.c_str(),
        secret.c_str(), deadline.cancellable(), &holder.error, "application", application_.c_str(), "entry",
        entry_name(entry), nullptr);
    if (!stored)
        return SecretStatus::failed(describe(holder.error, deadline, bound_));
    return {};
}

SecretStatus LibsecretStore::remove_impl(Entry entry)
{
    Deadline deadline(bound_);
    ErrorHolder holder;
    // FALSE without an error only means there was nothing to remove.
    secret_password_clear_sync(&settings_schema, deadline.cancellable(), &holder.error, "application",
        application_.c_str(), "entry", entry_name(entry), nullptr);
    if (holder.error)
        return SecretStatus::failed(describe(holder.error, deadline, bound_));
    return {};
}

LibsecretStore& libsecret_store()
{
    static auto* store = new LibsecretStore();
    return *store;
}

} // namespace vellora::platform

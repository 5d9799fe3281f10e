#include "platform/linux/libsecret_store.h"

#include <libsecret/secret.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// How long a cancelled call gets to come back before it is given up for lost.
constexpr std::chrono::seconds grace_after_cancel{1};

// What one libsecret call came to.
struct Answer {
    std::string failure;               // empty when the call worked
    std::optional<std::string> secret; // what a lookup found
};

using Call = std::function<Answer(GCancellable*)>;

// Calls given up for lost that have still not returned. While there is one, the service is stuck
// (typically on a prompt), and a new call would only get stuck behind it and leave one more thread.
std::atomic<int> unanswered_calls{0};

struct PendingCall {
    PendingCall() : cancellable(g_cancellable_new()) {}
    PendingCall(const PendingCall&) = delete;
    PendingCall& operator=(const PendingCall&) = delete;
    ~PendingCall() { g_object_unref(cancellable); }

    std::mutex mutex;
    std::condition_variable answered;
    std::optional<Answer> answer;
    bool abandoned = false;
    GCancellable* cancellable;
};

// Runs `call` on a thread of its own and waits at most `bound` for it, then cancels it and waits
// a little more. Cancelling alone is not enough: libsecret 0.20 can lose a cancelled store that
// was waiting on an unlock prompt ("g_task_return_error: assertion 'error != NULL' failed") and
// then never returns at all. Such a call is left behind on its thread, which owns everything it
// uses, and the caller gets its failure on time.
Answer call_with_bound(Call call, std::chrono::milliseconds bound)
{
    const std::string too_slow = "the secret service did not answer within " + std::to_string(bound.count()) + " ms";
    if (unanswered_calls.load() > 0)
        return {"an earlier call to the secret service has still not come back", std::nullopt};

    auto pending = std::make_shared<PendingCall>();
    std::thread([pending, call = std::move(call)] {
        Answer answer = call(pending->cancellable);
        std::lock_guard lock(pending->mutex);
        if (pending->abandoned) {
            --unanswered_calls;
            return;
        }
        pending->answer = std::move(answer);
        pending->answered.notify_all();
    }).detach();

    std::unique_lock lock(pending->mutex);
    const auto arrived = [&] { return pending->answer.has_value(); };
    if (pending->answered.wait_for(lock, bound, arrived))
        return std::move(*pending->answer);

    // The cancelled signal runs handlers of libsecret's in this thread: not under our lock.
    lock.unlock();
    g_cancellable_cancel(pending->cancellable);
    lock.lock();
    if (!pending->answered.wait_for(lock, grace_after_cancel, arrived)) {
        pending->abandoned = true;
        ++unanswered_calls;
    }
    return {too_slow, std::nullopt};
}

std::string describe(const GError* error)
{
    return std::string("secret service: ") + (error && error->message ? error->message : "unknown failure");
}

} // namespace

LibsecretStore::LibsecretStore(std::string application, std::chrono::milliseconds bound)
    : application_(std::move(application)), bound_(bound)
{
}

const char* LibsecretStore::entry_name(Entry entry) { return entry == Entry::credential ? "license_key" : "api_keys"; }

// The calls below capture copies only: a call given up for lost may outlive this store.

SecretLookup<std::string> LibsecretStore::lookup_impl(Entry entry)
{
    Answer answer = call_with_bound(
        [application = application_, name = entry_name(entry)](GCancellable* cancellable) {
            GError* error = nullptr;
            gchar* secret = secret_password_lookup_sync(
                &settings_schema, cancellable, &error, "application", application.c_str(), "entry", name, nullptr);
            Answer answer;
            if (error) {
                answer.failure = describe(error);
                g_error_free(error);
            } else if (secret) {
                answer.secret = std::string(secret);
            }
            if (secret)
                secret_password_free(secret);
            return answer;
        },
        bound_);
    if (!answer.failure.empty())
        return SecretLookup<std::string>::failed(std::move(answer.failure));
    SecretLookup<std::string> lookup;
    lookup.value = std::move(answer.secret);
    return lookup;
}

SecretStatus LibsecretStore::store_impl(Entry entry, const std::string& secret)
{
    std::string label = application_ + (entry == Entry::credential ? " session credential" : " API keys");
    Answer answer = call_with_bound(
        [application = application_, name = entry_name(entry), label = std::move(label), secret](
            GCancellable* cancellable) {
            GError* error = nullptr;
            const gboolean stored = secret_password_store_sync(&settings_schema, SECRET_COLLECTION_DEFAULT,
                label.c_str(), secret.c_str(), cancellable, &error, "application", application.c_str(), "entry", name,
                nullptr);
            Answer answer;
            if (!stored)
                answer.failure = describe(error);
            g_clear_error(&error);
            return answer;
        },
        bound_);
    if (!answer.failure.empty())
        return SecretStatus::failed(std::move(answer.failure));
    return {};
}

SecretStatus LibsecretStore::remove_impl(Entry entry)
{
    Answer answer = call_with_bound(
        [application = application_, name = entry_name(entry)](GCancellable* cancellable) {
            GError* error = nullptr;
            // FALSE without an error only means there was nothing to remove.
            secret_password_clear_sync(
                &settings_schema, cancellable, &error, "application", application.c_str(), "entry", name, nullptr);
            Answer answer;
            if (error) {
                answer.failure = describe(error);
                g_error_free(error);
            }
            return answer;
        },
        bound_);
    if (!answer.failure.empty())
        return SecretStatus::failed(std::move(answer.failure));
    return {};
}

LibsecretStore& libsecret_store()
{
    static auto* store = new LibsecretStore();
    return *store;
}

} // namespace vellora::platform

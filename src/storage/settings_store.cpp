#include "storage/settings_store.h"

#include "app_state/shared_state.h"
#include "framework/run_blocking.h"
#include "platform/local_app_data.h"
#include "platform/secret_store.h"
#include "storage/file_io.h"
#include "storage/settings_file_reader.h"
#include "storage/settings_file_writer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace vellora::storage {

namespace {

constexpr const char* file_name = "settings.json";
// A genuine settings file is well under a kilobyte; anything past this is not one, and is treated
// as unreadable (the defaults are used and the file is left as it is).
constexpr std::size_t max_settings_bytes = 1024 * 1024;

// Saves run on the blocking pool, whose several threads may pick up two saves at once. Each save
// draws a number on the main thread when it starts; on the pool, saves take turns under one lock,
// and a save that finds a later number already drawn does nothing, because the later save is
// queued behind it and writes the newer record. A lock alone would not do: which of two waiting
// threads gets it first is not the order the saves were started in. Numbers alone would not
// either: an older save already past its check could still finish after a newer one. The secret
// store is written under the same lock, so a sign-out's removal cannot be overtaken by an
// earlier save storing the credential again.
std::mutex& settings_lock()
{
    static auto* lock = new std::mutex();
    return *lock;
}
std::atomic<std::uint64_t> latest_save{0};

// Saves submitted to the pool and not yet finished, for the program's exit to wait on.
std::mutex& running_saves_lock()
{
    static auto* lock = new std::mutex();
    return *lock;
}
std::condition_variable& running_saves_changed()
{
    static auto* changed = new std::condition_variable();
    return *changed;
}
int running_saves = 0;
// Set (on the main thread) from the start of the start-up load until its secret-store lookup has
// answered. Meanwhile the record in memory holds the file's blank credential, not the stored one,
// so a save whose record was taken then stores what it has but removes nothing from the store,
// however late it runs.
bool stored_values_unread = false;

// What the secret store holds, each value absent when the store holds none or cannot be used.
struct StoredValues {
    std::optional<std::string> credential;
    std::optional<platform::ApiKeys> api_keys;
};

StoredValues lookup_stored_values()
{
    StoredValues stored;
    platform::SecretStore* store = platform::secret_store();
    if (!store)
        return stored;
    auto credential = store->lookup_credential();
    if (!credential.ok())
        return stored; // an unusable store would only fail again, after the same wait
    stored.credential = std::move(credential.value);
    auto keys = store->lookup_api_keys();
    if (keys.ok())
        stored.api_keys = std::move(keys.value);
    return stored;
}

// The stored values win; without a usable store the file's own values (plain, from an older
// file) stand, and the next save moves them into the store.
void take_protected_values(AppSettings& settings)
{
    StoredValues stored = lookup_stored_values();
    if (stored.credential)
        settings.license_key = std::move(*stored.credential);
    if (stored.api_keys)
        settings.api_keys = std::move(*stored.api_keys);
}

// Hands the protected values to the secret store and blanks them in the record, whatever the
// store's answer: they are never written to the file in plain.
void give_away_protected_values(AppSettings& settings, bool stored_values_unknown)
{
    if (platform::SecretStore* store = platform::secret_store()) {
        if (!stored_values_unknown) {
            if (store->store_credential(settings.license_key).ok())
                store->store_api_keys(settings.api_keys);
        } else if (!settings.license_key.empty() && store->store_credential(settings.license_key).ok()) {
            if (!settings.api_keys.empty())
                store->store_api_keys(settings.api_keys);
        }
    }
    settings.license_key.clear();
    settings.api_keys.clear();
}

// The file's record with the values it holds itself (blank protected values, unless it is an older
// file that holds them in plain); nothing when there is no usable file. The caller holds the
// settings lock.
std::optional<AppSettings> read_file_on_pool()
{
    const auto file = settings_folder() / file_name;
    // A save takes milliseconds: a temporary copy a minute old was left by a program killed
    // during its save, and nothing else would ever remove it.
    remove_stale_siblings(file, std::chrono::minutes(1));
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::status(file, error)) || error)
        return {};
    auto text = read_whole_file(file, max_settings_bytes);
    if (!text)
        return {};
    return read_settings_text(*text);
}

AppSettings load_on_pool()
{
    std::lock_guard lock(settings_lock());
    std::optional<AppSettings> settings = read_file_on_pool();
    if (!settings)
        return {};
    take_protected_values(*settings);
    return std::move(*settings);
}

void save_on_pool(AppSettings settings, std::uint64_t number, bool stored_values_unknown)
{
    std::lock_guard lock(settings_lock());
    if (number != latest_save.load())
        return;

    const auto folder = settings_folder();
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::status(folder, error)))
        std::filesystem::create_directories(folder, error); // a failure shows at the write

    give_away_protected_values(settings, stored_values_unknown);
    auto text = write_settings_text(settings);
    if (!text)
        return;
    replace_file(folder / file_name, *text);
}

} // namespace

std::filesystem::path settings_folder()
{
    std::optional<std::filesystem::path> base;
    if (auto* lookup = platform::local_app_data_folder())
        base = lookup->locate();
    return base.value_or(std::filesystem::path(".")) / "Vellora-AI";
}

framework::Task<AppSettings> load_settings()
{
    auto load = framework::run_blocking([]() -> AppSettings {
        try {
            return load_on_pool();
        } catch (...) {
            // Nothing reaches the caller, not even running out of memory for a path.
            return {};
        }
    });
    co_return co_await load;
}

framework::Task<void> save_settings(AppSettings settings)
{
    const std::uint64_t number = ++latest_save;
    const bool stored_values_unknown = stored_values_unread;
    // The awaitable is named on purpose: GCC 12 mishandles class temporaries inside a co_await
    // operand (a lambda capturing strings gets freed from the wrong address).
    auto save = framework::run_blocking([settings = std::move(settings), number, stored_values_unknown]() mutable {
        try {
            save_on_pool(std::move(settings), number, stored_values_unknown);
        } catch (...) {
            // A save that cannot complete leaves the previous file; the caller is not told.
        }
        std::lock_guard lock(running_saves_lock());
        --running_saves;
        running_saves_changed().notify_all();
    });
    {
        // Counted just before the co_await hands the save to the pool, where it then runs whatever
        // becomes of this task.
        std::lock_guard lock(running_saves_lock());
        ++running_saves;
    }
    co_await save;
}

bool wait_for_saves(std::chrono::milliseconds bound)
{
    std::unique_lock lock(running_saves_lock());
    return running_saves_changed().wait_for(lock, bound, [] { return running_saves == 0; });
}

framework::Task<void> start_up_load()
{
    // The file first: the language and the account's fields must not wait on a locked keyring,
    // whose lookup can last until the user has typed its password.
    stored_values_unread = true;
    auto reading = framework::run_blocking([]() -> std::optional<AppSettings> {
        try {
            std::lock_guard lock(settings_lock());
            return read_file_on_pool();
        } catch (...) {
            return std::nullopt;
        }
    });
    std::optional<AppSettings> read = co_await reading;
    // Without a usable file there is nothing to look up, as in load_settings.
    const bool look_up = read.has_value();
    if (!look_up)
        stored_values_unread = false;
    AppSettings settings = std::move(read).value_or(AppSettings{});
    const std::string file_credential = settings.license_key;
    const platform::ApiKeys file_api_keys = settings.api_keys;
    std::string language = settings.language;
    shared_settings().set(std::move(settings));
    current_language().set(std::move(language));
    saved_settings_pending().set(false);
    if (!look_up)
        co_return;

    auto looking_up = framework::run_blocking([]() -> StoredValues {
        try {
            std::lock_guard lock(settings_lock());
            return lookup_stored_values();
        } catch (...) {
            return {};
        }
    });
    StoredValues stored = co_await looking_up;
    stored_values_unread = false;
    // A sign-in or sign-out since the file was read knows better than the store did.
    const AppSettings& now = shared_settings().peek();
    const bool take_credential = stored.credential && now.license_key == file_credential;
    const bool take_api_keys = stored.api_keys && now.api_keys == file_api_keys;
    if (take_credential || take_api_keys) {
        auto access = shared_settings().write();
        if (take_credential)
            (*access).license_key = std::move(*stored.credential);
        if (take_api_keys)
            (*access).api_keys = std::move(*stored.api_keys);
    }
}

} // namespace vellora::storage

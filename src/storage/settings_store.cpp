#include "storage/settings_store.h"

#include "app_state/shared_state.h"
#include "framework/run_blocking.h"
#include "platform/local_app_data.h"
#include "platform/secret_store.h"
#include "storage/file_io.h"
#include "storage/settings_file_reader.h"
#include "storage/settings_file_writer.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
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

// The stored values win; without a usable store the file's own values (plain, from an older
// file) stand, and the next save moves them into the store.
void take_protected_values(AppSettings& settings)
{
    platform::SecretStore* store = platform::secret_store();
    if (!store)
        return;
    auto credential = store->lookup_credential();
    if (!credential.ok())
        return; // an unusable store would only fail again, after the same wait
    if (credential.value)
        settings.license_key = std::move(*credential.value);
    auto keys = store->lookup_api_keys();
    if (keys.ok() && keys.value)
        settings.api_keys = std::move(*keys.value);
}

// Hands the protected values to the secret store and blanks them in the record, whatever the
// store's answer: they are never written to the file in plain.
void give_away_protected_values(AppSettings& settings)
{
    if (platform::SecretStore* store = platform::secret_store()) {
        if (store->store_credential(settings.license_key).ok())
            store->store_api_keys(settings.api_keys);
    }
    settings.license_key.clear();
    settings.api_keys.clear();
}

AppSettings load_on_pool()
{
    std::lock_guard lock(settings_lock());
    const auto file = settings_folder() / file_name;
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::status(file, error)) || error)
        return {};
    auto text = read_whole_file(file, max_settings_bytes);
    if (!text)
        return {};
    auto settings = read_settings_text(*text);
    if (!settings)
        return {};
    take_protected_values(*settings);
    return std::move(*settings);
}

void save_on_pool(AppSettings settings, std::uint64_t number)
{
    std::lock_guard lock(settings_lock());
    if (number != latest_save.load())
        return;

    const auto folder = settings_folder();
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::status(folder, error)))
        std::filesystem::create_directories(folder, error); // a failure shows at the write

    give_away_protected_values(settings);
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
    // The awaitable is named on purpose: GCC 12 mishandles class temporaries inside a co_await
    // operand (a lambda capturing strings gets freed from the wrong address).
    auto save = framework::run_blocking([settings = std::move(settings), number]() mutable {
        try {
            save_on_pool(std::move(settings), number);
        } catch (...) {
            // A save that cannot complete leaves the previous file; the caller is not told.
        }
    });
    co_await save;
}

framework::Task<void> start_up_load()
{
    AppSettings settings = co_await load_settings();
    std::string language = settings.language;
    shared_settings().set(std::move(settings));
    current_language().set(std::move(language));
    saved_settings_pending().set(false);
}

} // namespace vellora::storage

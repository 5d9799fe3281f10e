// The protected values (credential and API keys) through the real Secret Service of the test
// session, and what happens when there is none or it is locked.
#include "app_state/shared_state.h"
#include "platform/secret_store.h"
#include "storage/settings_store.h"

#include "storage_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#ifdef _WIN32
#include <windows.h>

#include <wincred.h>
#else
#include <libsecret/secret.h>

#include <sys/stat.h>
#endif

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vellora {
namespace {

using storage_testing::SettingsStoreTest;
using storage_testing::signed_in_record;

using SettingsSecrets = SettingsStoreTest;

// Stands in for a locked keyring whose unlock prompt waits for the user: every lookup waits until
// release() (the password typed), then answers from the real store behind it. Stores and removals
// go straight through. Should nobody release it, it releases itself after a generous while, so a
// start-up that waits on it still ends and its test fails instead of hanging.
class HeldSecretStore final : public platform::SecretStore {
public:
    // With `hold_stores`, stores and removals wait for release() as well.
    explicit HeldSecretStore(platform::SecretStore& real, bool hold_stores = false)
        : real_(real), hold_stores_(hold_stores)
    {
        watchdog_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            changed_.wait_for(lock, std::chrono::seconds(20), [this] { return released_; });
            released_ = true;
            changed_.notify_all();
        });
    }
    ~HeldSecretStore() override
    {
        release();
        watchdog_.join();
    }

    void release()
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    int lookups_answered()
    {
        std::lock_guard lock(mutex_);
        return answered_;
    }

protected:
    platform::SecretLookup<std::string> lookup_impl(Entry entry) override
    {
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return released_; });
            ++answered_;
        }
        if (entry == Entry::credential)
            return real_.lookup_credential();
        auto keys = real_.lookup_api_keys();
        platform::SecretLookup<std::string> raw;
        raw.failure = keys.failure;
        if (keys.value)
            raw.value = nlohmann::json(*keys.value).dump();
        return raw;
    }
    platform::SecretStatus store_impl(Entry entry, const std::string& secret) override
    {
        wait_if(hold_stores_);
        if (entry == Entry::credential)
            return real_.store_credential(secret);
        return real_.store_api_keys(nlohmann::json::parse(secret).get<platform::ApiKeys>());
    }
    platform::SecretStatus remove_impl(Entry entry) override
    {
        wait_if(hold_stores_);
        return entry == Entry::credential ? real_.remove_credential() : real_.remove_api_keys();
    }

private:
    void wait_if(bool holding)
    {
        std::unique_lock lock(mutex_);
        if (holding)
            changed_.wait(lock, [this] { return released_; });
    }

    platform::SecretStore& real_;
    const bool hold_stores_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool released_ = false;
    int answered_ = 0;
    std::thread watchdog_;
};

void expect_protected_values_blank(const std::string& file_text)
{
    EXPECT_NE(file_text.find(R"("license_key": "",)"), std::string::npos) << file_text;
    EXPECT_NE(file_text.find(R"("api_keys": {})"), std::string::npos) << file_text;
    for (const char* secret : {"lic-", "sk-test-1", "plain-key", "sk-plain"})
        EXPECT_EQ(file_text.find(secret), std::string::npos) << secret << " in " << file_text;
}

constexpr const char* plain_file_text =
    R"({"license_key": "plain-key", "email": "ada@example.org", "tier": "pro",)"
    R"( "pool_remaining": 3, "language": "zh", "api_keys": {"openai": "sk-plain"}})";

AppSettings plain_file_record()
{
    AppSettings settings;
    settings.license_key = "plain-key";
    settings.email = "ada@example.org";
    settings.tier = "pro";
    settings.pool_remaining = 3;
    settings.daily_requests_used = 0;
    settings.daily_requests_limit = 0;
    settings.language = "zh";
    settings.api_keys = {{"openai", "sk-plain"}};
    return settings;
}

TEST_F(SettingsSecrets, ASignedInSaveKeepsTheCredentialInTheKeyringAndBlanksItInTheFile)
{
    save(signed_in_record());

    expect_protected_values_blank(settings_file_text());
    EXPECT_EQ(stored_credential(), signed_in_record().license_key);
    EXPECT_EQ(stored_api_keys(), signed_in_record().api_keys);
    EXPECT_EQ(load(), signed_in_record());
}

TEST_F(SettingsSecrets, APlainCredentialOfAnOlderFileMovesToTheKeyringWithTheNextSave)
{
    write_settings_file(plain_file_text);

    const AppSettings loaded = load();
    EXPECT_EQ(loaded, plain_file_record()) << "signed in from the plain values";
    EXPECT_EQ(stored_credential(), std::nullopt);

    save(loaded);

    expect_protected_values_blank(settings_file_text());
    EXPECT_EQ(stored_credential(), "plain-key");
    EXPECT_EQ(stored_api_keys(), loaded.api_keys);
    EXPECT_EQ(load(), loaded);
}

TEST_F(SettingsSecrets, SigningOutRemovesTheStoredCredential)
{
    save(signed_in_record());
    AppSettings signed_out = signed_in_record();
    signed_out.license_key.clear();

    save(signed_out);

    EXPECT_EQ(stored_credential(), std::nullopt);
    EXPECT_EQ(stored_api_keys(), signed_out.api_keys) << "the keys are not part of the session";
    EXPECT_EQ(load(), signed_out);
}

TEST_F(SettingsSecrets, EachStoredValueWinsOverThePlainOneInTheFile)
{
    struct Case {
        const char* name;
        platform::ApiKeys saved_keys;
        platform::ApiKeys loaded_keys;
    };
    const Case cases[] = {
        {"both stored", signed_in_record().api_keys, signed_in_record().api_keys},
        {"no keys stored: the file's keys stand", {}, {{"openai", "sk-plain"}}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        AppSettings saved = signed_in_record();
        saved.api_keys = test.saved_keys;
        save(saved);
        write_settings_file(plain_file_text);

        const AppSettings loaded = load();

        EXPECT_EQ(loaded.license_key, saved.license_key);
        EXPECT_EQ(loaded.api_keys, test.loaded_keys);
        EXPECT_EQ(loaded.email, "ada@example.org") << "everything else comes from the file";
    }
}

TEST_F(SettingsSecrets, AnUnreadableStoredKeyMapLeavesTheFilesKeys)
{
    // Written behind the store's back, as another program or a damaged store might.
    const std::string application = secret_store_application();
#ifdef _WIN32
    const std::string target = application + "/api_keys";
    std::wstring wide_target(target.begin(), target.end()); // the test's application name is ASCII
    std::string damaged = "[not a map";
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = wide_target.data();
    credential.CredentialBlobSize = static_cast<DWORD>(damaged.size());
    credential.CredentialBlob = reinterpret_cast<BYTE*>(damaged.data());
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    ASSERT_TRUE(CredWriteW(&credential, 0)) << GetLastError();
#else
    const SecretSchema schema = {"ai.vellora.Settings", SECRET_SCHEMA_NONE,
        {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"entry", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    GError* error = nullptr;
    ASSERT_TRUE(secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, "damaged", "[not a map", nullptr, &error,
        "application", application.c_str(), "entry", "api_keys", nullptr))
        << (error ? error->message : "");
#endif
    write_settings_file(plain_file_text);

    auto* secrets = &this->secrets();
    EXPECT_FALSE(storage_testing::on_pool([secrets] { return secrets->lookup_api_keys(); }).ok());
    EXPECT_EQ(load().api_keys, plain_file_record().api_keys);
}

TEST_F(SettingsSecrets, TheStartUpLoadReplacesTheSharedStateAndTheLanguageWhenItHasFinished)
{
    struct Case {
        const char* name;
        std::optional<AppSettings> saved; // nothing: no settings file at all
    };
    const Case cases[] = {
        {"signed in, Chinese", signed_in_record()},
        {"no file", std::nullopt},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        std::filesystem::remove_all(config_folder() / "Vellora-AI");
        if (test.saved)
            save(*test.saved);
        AppSettings before;
        before.email = "typed@example.org";
        before.language = "fr";
        shared_settings().set(before);
        current_language().set("fr");

        framework::TaskScope scope;
        scope.spawn(storage::start_up_load());
        EXPECT_EQ(shared_settings().peek(), before) << "nothing changes before the load has finished";
        EXPECT_EQ(current_language().peek(), "fr");
        testing_support::executor().run_until_idle();

        const AppSettings expected = test.saved.value_or(AppSettings{});
        EXPECT_EQ(shared_settings().peek(), expected);
        EXPECT_EQ(current_language().peek(), expected.language);
    }
}

TEST_F(SettingsSecrets, TheStartUpAppliesTheFileWhileTheKeyringStillAsksForItsPassword)
{
    save(signed_in_record()); // Chinese, with the credential and the keys in the keyring
    HeldSecretStore held(secrets());
    platform::set_secret_store(&held);
    AppSettings without_secrets = signed_in_record();
    without_secrets.license_key.clear();
    without_secrets.api_keys.clear();

    framework::TaskScope scope;
    scope.spawn(storage::start_up_load());
    // Returns once the file's record is in place, or once the held lookup gave up waiting.
    testing_support::executor().run_until([] { return current_language().peek() == "zh"; });
    EXPECT_EQ(held.lookups_answered(), 0) << "the file's record came only after the keyring answered";
    EXPECT_EQ(current_language().peek(), "zh");
    EXPECT_EQ(shared_settings().peek(), without_secrets);
    EXPECT_FALSE(saved_settings_pending().peek());

    // A save meanwhile (a language switch) keeps the stored credential it has not seen yet.
    shared_settings().write()->language = "en";
    scope.spawn(storage::save_settings(shared_settings().peek()));

    held.release();
    testing_support::executor().run_until_idle();
    AppSettings expected = signed_in_record();
    expected.language = "en";
    EXPECT_EQ(shared_settings().peek(), expected) << "the credential and the keys come when the store answers";
    platform::set_secret_store(&secrets());
    EXPECT_EQ(stored_credential(), signed_in_record().license_key);
    EXPECT_EQ(stored_api_keys(), signed_in_record().api_keys);
    EXPECT_EQ(load(), expected);
}

TEST_F(SettingsSecrets, ASignInWhileTheKeyringAsksForItsPasswordIsNotUndoneByItsAnswer)
{
    save(signed_in_record());
    HeldSecretStore held(secrets());
    platform::set_secret_store(&held);

    framework::TaskScope scope;
    scope.spawn(storage::start_up_load());
    testing_support::executor().run_until([] { return current_language().peek() == "zh"; });
    shared_settings().write()->license_key = "lic-fresh-sign-in";

    held.release();
    testing_support::executor().run_until_idle();
    EXPECT_EQ(shared_settings().peek().license_key, "lic-fresh-sign-in");
    EXPECT_EQ(shared_settings().peek().api_keys, signed_in_record().api_keys);
}

TEST_F(SettingsSecrets, TheExitWaitsForASaveTheKeyringStillHolds)
{
    save(signed_in_record());
    HeldSecretStore held(secrets(), true);
    platform::set_secret_store(&held);
    AppSettings signed_out = signed_in_record();
    signed_out.license_key.clear();

    framework::TaskScope scope;
    scope.spawn(storage::save_settings(signed_out)); // runs up to handing the save to the pool
    EXPECT_FALSE(storage::wait_for_saves(std::chrono::milliseconds(100))) << "the sign-out is still held";
    held.release();
    EXPECT_TRUE(storage::wait_for_saves(std::chrono::seconds(30)));
    EXPECT_EQ(stored_credential(), std::nullopt) << "the sign-out reached the keyring before the exit";
    testing_support::executor().run_until_idle();
}

#ifdef _WIN32
// The credential store holds at most 2,560 bytes a credential: a key map larger than that is
// refused, lives on in memory for this run, and is written neither to the file nor, cut short,
// to the store; the older stored map does not come back in its place.
TEST_F(SettingsSecrets, AKeyMapTooLargeForTheStoreStaysInMemoryAndIsNeverWrittenInPlain)
{
    save(signed_in_record());
    AppSettings large = signed_in_record();
    for (int index = 0; index < 40; ++index)
        large.api_keys["provider-" + std::to_string(index)] = "sk-plain-" + std::string(60, 'k');
    shared_settings().set(large);

    save(shared_settings().peek());

    expect_protected_values_blank(settings_file_text());
    EXPECT_EQ(shared_settings().peek(), large) << "the keys stay for this run";
    EXPECT_EQ(stored_credential(), large.license_key);
    EXPECT_EQ(stored_api_keys(), std::nullopt);
    EXPECT_TRUE(load().api_keys.empty());
}
#else
// DBUS_SESSION_BUS_ADDRESS=disabled: keeps libsecret (and GDBus's autolaunch) off any bus; the
// child process is needed because libsecret keeps its first connection for the process's life.
TEST_F(SettingsSecrets, WithoutASessionBusTheCredentialStaysInMemoryAndIsNeverWrittenInPlain)
{
    using storage_testing::in_child_process;
    if (in_child_process()) {
        auto* secrets = &this->secrets();
        const auto lookup = storage_testing::on_pool([secrets] { return secrets->lookup_credential(); });
        EXPECT_FALSE(lookup.ok()) << "no bus is a failure, not an empty keyring";

        shared_settings().set(signed_in_record());
        save(shared_settings().peek()); // finishing at all is the point: nothing waits on a bus

        expect_protected_values_blank(settings_file_text());
        EXPECT_EQ(shared_settings().peek(), signed_in_record()) << "still signed in for this run";

        write_settings_file(plain_file_text);
        EXPECT_EQ(load(), plain_file_record()) << "the file's plain values stand in for the store";
        return;
    }

    const auto child = storage_testing::rerun_in_child({{"DBUS_SESSION_BUS_ADDRESS", "disabled:"}});
    EXPECT_TRUE(child.passed) << child.output;
}

// A locked keyring answers with an unlock prompt that nobody answers in a headless run. The
// child gets a private bus and keyring of its own, so locking it disturbs no other test.
TEST_F(SettingsSecrets, ALockedKeyringDelaysNeitherLoadNorSaveForEver)
{
    using storage_testing::in_child_process;
    if (in_child_process()) {
        platform::LibsecretStore bounded("vellora-locked-test", std::chrono::seconds(2));
        platform::set_secret_store(&bounded);
        // Stored while the keyring is open, so that the lookups below have an item to unlock.
        ASSERT_TRUE(storage_testing::on_pool([&bounded] { return bounded.store_credential("lic-stored"); }).ok());

        // Locked from the pool, like every other keyring call of the program.
        const std::string lock_failure = storage_testing::on_pool([]() -> std::string {
            GError* error = nullptr;
            SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
            if (!service)
                return error ? error->message : "no service";
            SecretCollection* collection = secret_collection_for_alias_sync(
                service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
            if (!collection)
                return error ? error->message : "no default collection";
            GList* objects = g_list_append(nullptr, collection);
            const gint locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
            g_list_free(objects);
            g_object_unref(collection);
            g_object_unref(service);
            return locked == 1 ? "" : (error ? error->message : "nothing locked");
        });
        ASSERT_EQ(lock_failure, "");
        write_settings_file(plain_file_text);

        EXPECT_EQ(load(), plain_file_record()) << "the file's values, once the lookup gave up";
        save(signed_in_record());
        expect_protected_values_blank(settings_file_text());
        const auto lookup = storage_testing::on_pool([&bounded] { return bounded.lookup_credential(); });
        EXPECT_FALSE(lookup.ok());

        platform::set_secret_store(nullptr);
        return;
    }

    storage_testing::TemporaryFolder session;
    for (const char* folder : {"runtime", "data", "home"})
        std::filesystem::create_directory(session.path() / folder);
    ::chmod((session.path() / "runtime").c_str(), 0700);
    const auto child = storage_testing::rerun_in_child(
        {
            {"XDG_RUNTIME_DIR", (session.path() / "runtime").string()},
            {"XDG_DATA_HOME", (session.path() / "data").string()},
            {"HOME", (session.path() / "home").string()},
            {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
        },
        {"dbus-run-session", "--", "bash", "-c",
            // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one script, written over two lines
            "echo -n vellora-locked-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1;"
            " exec \"$@\"",
            "bash"});
    EXPECT_TRUE(child.passed) << child.output;
    expect_protected_values_blank(settings_file_text());
}
#endif

} // namespace
} // namespace vellora

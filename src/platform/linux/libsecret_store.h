#pragma once

#include "platform/secret_store.h"

#include <chrono>
#include <string>

namespace vellora::platform {

// The secret store through libsecret and the freedesktop Secret Service (GNOME Keyring, KWallet).
// Entries go to the default collection, told apart by the `application` attribute, so a second
// profile (or a test) never sees another's secrets.
//
// Each call returns a failure once `bound` (and a second's grace after cancelling) has passed:
// with a locked keyring the service raises an unlock prompt, and a prompt nobody answers (a
// headless run) would otherwise hold the call for ever. While such a call has not come back,
// further calls fail at once. Without a session bus or a service, calls fail within milliseconds.
class LibsecretStore final : public SecretStore {
public:
    explicit LibsecretStore(
        std::string application = "Vellora-AI", std::chrono::milliseconds bound = std::chrono::seconds(5));

protected:
    SecretLookup<std::string> lookup_impl(Entry entry) override;
    SecretStatus store_impl(Entry entry, const std::string& secret) override;
    SecretStatus remove_impl(Entry entry) override;

private:
    static const char* entry_name(Entry entry);

    std::string application_;
    std::chrono::milliseconds bound_;
};

// The process's instance; it lives until the process ends, so a save still running on the
// blocking pool when the window closes never touches a destroyed store.
LibsecretStore& libsecret_store();

} // namespace vellora::platform

#pragma once

#include "platform/secret_store.h"

#include <cstddef>
#include <string>

namespace vellora::platform {

// The secret store on the Windows credential store (Credential Manager): one generic credential
// per entry, persisted for the local machine's user, under the target "<application>/<entry>".
// A second profile (or a test) with another application name never sees another's entries.
//
// A credential's secret holds at most 2,560 bytes (CRED_MAX_CREDENTIAL_BLOB_SIZE). Windows refuses
// a larger one, but not every implementation of the interface does, so the limit is checked here:
// a larger secret is refused with a failure that says so, and the entry it would have replaced is
// removed, so an older value cannot come back on the next start in place of the one refused.
class CredentialStore final : public SecretStore {
public:
    static constexpr std::size_t max_secret_bytes = 2560;

    explicit CredentialStore(std::string application = "Vellora-AI");

protected:
    SecretLookup<std::string> lookup_impl(Entry entry) override;
    SecretStatus store_impl(Entry entry, const std::string& secret) override;
    SecretStatus remove_impl(Entry entry) override;

private:
    std::string target(Entry entry) const;

    std::string application_;
};

// The process's instance; it lives until the process ends, so a save still running on the
// blocking pool when the window closes never touches a destroyed store.
CredentialStore& credential_store();

} // namespace vellora::platform

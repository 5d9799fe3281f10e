/*
 * Keeps each entry of the secret store as one generic Windows credential, its bytes stored as they
 * are. Every operation builds the entry's target name, converts it to UTF-16 and makes one
 * credential call, except that storing an oversized secret goes to removal instead of a write. An
 * entry that is not found is an ordinary result, while other errors become a text with the call's
 * name and the system's message.
 */
#include "platform/windows/credential_store.h"

#include "platform/windows/wide_text.h"

#include <windows.h>

#include <wincred.h>

#include <memory>
#include <utility>

namespace vellora::platform {

namespace {

// The caller passes the error code in, because calls made here could overwrite the thread's last
// error. The number is always in the text; the system's wording is added only when it exists and
// converts to UTF-8.
std::string describe(const char* call, DWORD error)
{
    wchar_t* message = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and writes its address into message,
    // hence the cast of a pointer to a pointer and the LocalFree below.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
        reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::string text = std::string("credential store: ") + call + " failed (error " + std::to_string(error) + ")";
    if (length && message) {
        std::wstring_view wide(message, length);
        // System messages usually end in a line break, which would split the failure text.
        while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' '))
            wide.remove_suffix(1);
        if (auto readable = to_utf8(wide))
            text += ": " + *readable;
    }
    if (message)
        LocalFree(message);
    return text;
}

} // namespace

CredentialStore::CredentialStore(std::string application) : application_(std::move(application)) {}

std::string CredentialStore::target(Entry entry) const
{
    // For the application name "demo" the credential entry is "demo/license_key". Changing either
    // suffix would orphan entries already stored.
    return application_ + (entry == Entry::credential ? "/license_key" : "/api_keys");
}

SecretLookup<std::string> CredentialStore::lookup_impl(Entry entry)
{
    const auto name = to_wide(target(entry));
    if (!name)
        return SecretLookup<std::string>::failed("credential store: the application name is not valid UTF-8");
    PCREDENTIALW found = nullptr;
    if (!CredReadW(name->c_str(), CRED_TYPE_GENERIC, 0, &found)) {
        const DWORD error = GetLastError();
        if (error == ERROR_NOT_FOUND)
            return {};
        return SecretLookup<std::string>::failed(describe("CredReadW", error));
    }
    // The blob lies in the block CredReadW allocated, so it is copied out before the block is
    // freed on return. It has no terminator; its size alone marks the end.
    const std::unique_ptr<CREDENTIALW, decltype(&CredFree)> owned(found, &CredFree);
    SecretLookup<std::string> lookup;
    lookup.value = std::string(reinterpret_cast<const char*>(found->CredentialBlob), found->CredentialBlobSize);
    return lookup;
}

SecretStatus CredentialStore::store_impl(Entry entry, const std::string& secret)
{
    const auto name = to_wide(target(entry));
    if (!name)
        return SecretStatus::failed("credential store: the application name is not valid UTF-8");
    // The limit counts bytes, not characters: 2560 pass and 2561 are refused.
    if (secret.size() > max_secret_bytes) {
        const SecretStatus removed = remove_impl(entry);
        std::string why = "credential store: the secret has " + std::to_string(secret.size()) +
            " bytes, more than the " + std::to_string(max_secret_bytes) + " a credential can hold; it was not stored";
        if (!removed.ok())
            why += ", and the entry it would replace could not be removed (" + removed.failure + ")";
        return SecretStatus::failed(std::move(why));
    }
    // Dereferenced below without a check: the target is this name plus an ASCII suffix, so its
    // successful conversion above proves that the name converts too.
    const auto user = to_wide(application_);

    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = const_cast<wchar_t*>(name->c_str());
    credential.CredentialBlobSize = static_cast<DWORD>(secret.size());
    credential.CredentialBlob = reinterpret_cast<BYTE*>(const_cast<char*>(secret.data()));
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    credential.UserName = const_cast<wchar_t*>(user->c_str());
    // Writing replaces a credential with the same target and type, so no removal is needed first.
    if (!CredWriteW(&credential, 0))
        return SecretStatus::failed(describe("CredWriteW", GetLastError()));
    return {};
}

SecretStatus CredentialStore::remove_impl(Entry entry)
{
    const auto name = to_wide(target(entry));
    if (!name)
        return SecretStatus::failed("credential store: the application name is not valid UTF-8");
    if (!CredDeleteW(name->c_str(), CRED_TYPE_GENERIC, 0)) {
        const DWORD error = GetLastError();
        if (error != ERROR_NOT_FOUND)
            return SecretStatus::failed(describe("CredDeleteW", error));
    }
    return {};
}

CredentialStore& credential_store()
{
    // Held by pointer, so no destructor runs at exit; concurrent first calls still create only
    // one.
    static auto* store = new CredentialStore();
    return *store;
}

} // namespace vellora::platform

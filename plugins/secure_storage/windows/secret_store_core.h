#pragma once

// The protected per-user store as the Windows plug-in's Qt side sees it: plain C++, wide strings,
// no system headers, so the adapter over it builds and is tested anywhere against a fake.

#include <memory>
#include <optional>
#include <string>

namespace tolvane::windows {

enum class SecretError {
    none,
    // Empty, too long, or holding a control character.
    badKey,
    // The value is not valid UTF-16 (a lone surrogate), or a stored one is not valid UTF-8.
    notText,
    // Past the credential store's limit on one blob.
    tooLargeForCredential,
    credentialStore, // CredReadW, CredWriteW or CredDeleteW failed
    protect,         // CryptProtectData failed
    unprotect,       // CryptUnprotectData failed: damaged, or not this user's, or not this key's
    registry,        // the protected value could not be read, written or removed
};

struct SecretStatus {
    SecretError error = SecretError::none;
    unsigned long systemError = 0; // GetLastError() or the registry's status, when there is one

    explicit operator bool() const { return error == SecretError::none; }
};

class SecretStoreCore {
public:
    virtual ~SecretStoreCore() = default;

    // value is left empty when the key holds nothing.
    virtual SecretStatus read(const std::wstring& key, std::optional<std::wstring>& value) = 0;
    virtual SecretStatus write(const std::wstring& key, const std::wstring& value) = 0;
    // Removing a key that holds nothing succeeds.
    virtual SecretStatus remove(const std::wstring& key) = 0;
};

// Hands a made core to the application's side: the adapter joins the plug-in registry. The
// Windows build links the Qt definition; the Wine tests link a driver of their own.
void publishSecretStore(std::unique_ptr<SecretStoreCore> core);

} // namespace tolvane::windows

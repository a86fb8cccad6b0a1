#pragma once

#include "secret_store_core.h"

#include <windows.h>

namespace tolvane::windows {

// Secrets in the Windows Credential Manager: one generic credential per key, named prefix + key,
// holding the value as UTF-8, kept for this user on this machine (never roaming). A value too
// large for one credential is encrypted for this user with DPAPI instead, bound to its
// credential's name, and kept as a binary value under HKEY_CURRENT_USER. A key lives in one
// place at a time: each write removes it from the other, reads look at the credential first.
class Win32SecretStore final : public SecretStoreCore {
public:
    // The program's names.
    static constexpr wchar_t kProductPrefix[] = L"com.tolvanevpn.app/";
    static constexpr wchar_t kProductRegistryKey[] = L"Software\\TolvaneVPN\\Secrets";
    // Windows' limit on one credential blob (CRED_MAX_CREDENTIAL_BLOB_SIZE, five times 512
    // bytes); mingw-w64's wincred.h says 512. Wine enforces no limit at all.
    static constexpr size_t kCredentialBlobLimit = 2560;
    static constexpr size_t kKeyLimit = 256;

    Win32SecretStore(std::wstring targetPrefix, std::wstring registryKey);

    SecretStatus read(const std::wstring& key, std::optional<std::wstring>& value) override;
    SecretStatus write(const std::wstring& key, const std::wstring& value) override;
    SecretStatus remove(const std::wstring& key) override;

    // One credential holding blob; tooLargeForCredential past kCredentialBlobLimit.
    SecretStatus writeCredential(const std::wstring& key, const std::string& blob);

private:
    std::wstring target(const std::wstring& key) const { return m_prefix + key; }
    SecretStatus readProtected(const std::wstring& key, std::optional<std::wstring>& value);
    SecretStatus writeProtected(const std::wstring& key, const std::string& bytes);
    SecretStatus removeCredential(const std::wstring& key);
    SecretStatus removeProtected(const std::wstring& key);

    std::wstring m_prefix;
    std::wstring m_registryKey;
};

} // namespace tolvane::windows

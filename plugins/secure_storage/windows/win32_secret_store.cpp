#include "win32_secret_store.h"

#include <wincred.h>
#include <wincrypt.h>

#include <dpapi.h>

#include <vector>

namespace tolvane::windows {
namespace {

// Plain text never outlives its use in memory.
class Wiped {
public:
    explicit Wiped(std::string& text)
        : m_text(text) {}
    ~Wiped() { ::SecureZeroMemory(m_text.data(), m_text.size()); }
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;

private:
    std::string& m_text;
};

SecretStatus failure(SecretError error, unsigned long systemError = 0) {
    return SecretStatus{error, systemError};
}

bool validKey(const std::wstring& key) {
    if (key.empty() || key.size() > Win32SecretStore::kKeyLimit)
        return false;
    for (wchar_t c : key) {
        if (c < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

bool toUtf8(const std::wstring& text, std::string& bytes) {
    bytes.clear();
    if (text.empty())
        return true;
    const int length = static_cast<int>(text.size());
    const int size = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length,
                                           nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return false;
    bytes.resize(static_cast<size_t>(size));
    return ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, bytes.data(),
                                 size, nullptr, nullptr) == size;
}

bool fromUtf8(const BYTE* data, DWORD size, std::wstring& text) {
    text.clear();
    if (size == 0)
        return true;
    const auto* bytes = reinterpret_cast<const char*>(data);
    const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes,
                                             static_cast<int>(size), nullptr, 0);
    if (length <= 0)
        return false;
    text.resize(static_cast<size_t>(length));
    return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes, static_cast<int>(size),
                                 text.data(), length) == length;
}

// A protected value decrypts only with the name of the credential it stands for: a value copied
// under another key does not read as that key's.
DATA_BLOB entropyOf(const std::wstring& target) {
    return DATA_BLOB{static_cast<DWORD>(target.size() * sizeof(wchar_t)),
                     reinterpret_cast<BYTE*>(const_cast<wchar_t*>(target.data()))};
}

} // namespace

Win32SecretStore::Win32SecretStore(std::wstring targetPrefix, std::wstring registryKey)
    : m_prefix(std::move(targetPrefix))
    , m_registryKey(std::move(registryKey)) {}

SecretStatus Win32SecretStore::read(const std::wstring& key, std::optional<std::wstring>& value) {
    value.reset();
    if (!validKey(key))
        return failure(SecretError::badKey);
    PCREDENTIALW credential = nullptr;
    if (!::CredReadW(target(key).c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_NOT_FOUND)
            return failure(SecretError::credentialStore, error);
        return readProtected(key, value);
    }
    std::wstring text;
    const bool decoded = fromUtf8(credential->CredentialBlob, credential->CredentialBlobSize, text);
    ::SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
    ::CredFree(credential);
    if (!decoded)
        return failure(SecretError::notText);
    value = std::move(text);
    return {};
}

SecretStatus Win32SecretStore::readProtected(const std::wstring& key,
                                             std::optional<std::wstring>& value) {
    DWORD size = 0;
    LSTATUS status = ::RegGetValueW(HKEY_CURRENT_USER, m_registryKey.c_str(), key.c_str(),
                                    RRF_RT_REG_BINARY, nullptr, nullptr, &size);
    if (status == ERROR_FILE_NOT_FOUND)
        return {}; // neither place holds the key
    std::vector<BYTE> sealed(size);
    if (status == ERROR_SUCCESS)
        status = ::RegGetValueW(HKEY_CURRENT_USER, m_registryKey.c_str(), key.c_str(),
                                RRF_RT_REG_BINARY, nullptr, sealed.data(), &size);
    if (status != ERROR_SUCCESS)
        return failure(SecretError::registry, static_cast<unsigned long>(status));

    const std::wstring name = target(key);
    DATA_BLOB input{size, sealed.data()};
    DATA_BLOB entropy = entropyOf(name);
    DATA_BLOB output{};
    if (!::CryptUnprotectData(&input, nullptr, &entropy, nullptr, nullptr,
                              CRYPTPROTECT_UI_FORBIDDEN, &output))
        return failure(SecretError::unprotect, ::GetLastError());
    std::wstring text;
    const bool decoded = fromUtf8(output.pbData, output.cbData, text);
    ::SecureZeroMemory(output.pbData, output.cbData);
    ::LocalFree(output.pbData);
    if (!decoded)
        return failure(SecretError::notText);
    value = std::move(text);
    return {};
}

SecretStatus Win32SecretStore::write(const std::wstring& key, const std::wstring& value) {
    if (!validKey(key))
        return failure(SecretError::badKey);
    std::string bytes;
    const Wiped wiped(bytes);
    if (!toUtf8(value, bytes))
        return failure(SecretError::notText);
    // The new place first, then the old one cleared: a write cut short in between leaves the
    // previous value readable, never a mixture.
    if (bytes.size() <= kCredentialBlobLimit) {
        if (SecretStatus status = writeCredential(key, bytes); !status)
            return status;
        return removeProtected(key);
    }
    if (SecretStatus status = writeProtected(key, bytes); !status)
        return status;
    return removeCredential(key);
}

SecretStatus Win32SecretStore::writeCredential(const std::wstring& key, const std::string& blob) {
    if (!validKey(key))
        return failure(SecretError::badKey);
    if (blob.size() > kCredentialBlobLimit)
        return failure(SecretError::tooLargeForCredential);
    const std::wstring name = target(key);
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = const_cast<wchar_t*>(name.c_str());
    credential.UserName = const_cast<wchar_t*>(key.c_str());
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
    credential.CredentialBlob = reinterpret_cast<BYTE*>(const_cast<char*>(blob.data()));
    // This user on this machine: tokens and keys never roam to other computers.
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    if (!::CredWriteW(&credential, 0))
        return failure(SecretError::credentialStore, ::GetLastError());
    return {};
}

SecretStatus Win32SecretStore::writeProtected(const std::wstring& key, const std::string& bytes) {
    const std::wstring name = target(key);
    DATA_BLOB input{static_cast<DWORD>(bytes.size()),
                    reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
    DATA_BLOB entropy = entropyOf(name);
    DATA_BLOB output{};
    if (!::CryptProtectData(&input, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &output))
        return failure(SecretError::protect, ::GetLastError());
    const LSTATUS status = ::RegSetKeyValueW(HKEY_CURRENT_USER, m_registryKey.c_str(), key.c_str(),
                                             REG_BINARY, output.pbData, output.cbData);
    ::LocalFree(output.pbData);
    if (status != ERROR_SUCCESS)
        return failure(SecretError::registry, static_cast<unsigned long>(status));
    return {};
}

SecretStatus Win32SecretStore::removeCredential(const std::wstring& key) {
    if (!::CredDeleteW(target(key).c_str(), CRED_TYPE_GENERIC, 0)) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_NOT_FOUND)
            return failure(SecretError::credentialStore, error);
    }
    return {};
}

SecretStatus Win32SecretStore::removeProtected(const std::wstring& key) {
    const LSTATUS status =
        ::RegDeleteKeyValueW(HKEY_CURRENT_USER, m_registryKey.c_str(), key.c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
        return failure(SecretError::registry, static_cast<unsigned long>(status));
    return {};
}

SecretStatus Win32SecretStore::remove(const std::wstring& key) {
    if (!validKey(key))
        return failure(SecretError::badKey);
    if (SecretStatus status = removeCredential(key); !status)
        return status;
    return removeProtected(key);
}

} // namespace tolvane::windows

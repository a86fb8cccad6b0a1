// The probe's storage commands (probe.h): the product's store as another program of the same
// user reaches it, and the raw places it keeps values in.

#include "probe.h"
#include "secret_status_name.h"
#include "win32_secret_store.h"

#include <wincred.h>

#include <vector>

namespace probe {
namespace {

using tolvane::windows::Win32SecretStore;

Win32SecretStore& store() {
    static Win32SecretStore product(Win32SecretStore::kProductPrefix,
                                    Win32SecretStore::kProductRegistryKey);
    return product;
}

bool inCredential(const std::wstring& key) {
    PCREDENTIALW credential = nullptr;
    const std::wstring target = std::wstring(Win32SecretStore::kProductPrefix) + key;
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential))
        return false;
    CredFree(credential);
    return true;
}

std::optional<std::vector<BYTE>> protectedValue(const std::wstring& key) {
    DWORD size = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, Win32SecretStore::kProductRegistryKey, key.c_str(),
                     RRF_RT_REG_BINARY, nullptr, nullptr, &size) != ERROR_SUCCESS)
        return std::nullopt;
    std::vector<BYTE> value(size);
    if (RegGetValueW(HKEY_CURRENT_USER, Win32SecretStore::kProductRegistryKey, key.c_str(),
                     RRF_RT_REG_BINARY, nullptr, value.data(), &size) != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<std::string> storageAnswer(const std::string& command, std::istringstream& in) {
    if (command.rfind("secret-", 0) != 0 && command != "credential-write" &&
        command != "protected-copy")
        return std::nullopt;
    std::string key;
    in >> key;
    const std::wstring wideKey = widen(key);
    if (command == "secret-write") {
        // One blank after the key; the value is the rest, blanks and all.
        in.get();
        std::string value;
        std::getline(in, value);
        return tolvane::test::describe(store().write(wideKey, widen(value)));
    }
    if (command == "secret-read") {
        std::optional<std::wstring> value;
        const auto status = store().read(wideKey, value);
        if (!status)
            return tolvane::test::describe(status);
        return value ? "value " + narrow(*value) : std::string("none");
    }
    if (command == "secret-remove")
        return tolvane::test::describe(store().remove(wideKey));
    if (command == "secret-place") {
        const bool credential = inCredential(wideKey);
        const bool sealed = protectedValue(wideKey).has_value();
        return credential && sealed ? "both"
               : credential         ? "credential"
               : sealed             ? "protected"
                                    : "none";
    }
    if (command == "credential-write") {
        size_t size = 0;
        in >> size;
        return tolvane::test::describe(store().writeCredential(wideKey, std::string(size, 'x')));
    }
    if (command == "protected-copy") {
        std::string to;
        in >> to;
        const auto value = protectedValue(wideKey);
        return value && RegSetKeyValueW(HKEY_CURRENT_USER, Win32SecretStore::kProductRegistryKey,
                                        widen(to).c_str(), REG_BINARY, value->data(),
                                        static_cast<DWORD>(value->size())) == ERROR_SUCCESS
                   ? "ok"
                   : "error";
    }
    return std::nullopt;
}

} // namespace probe

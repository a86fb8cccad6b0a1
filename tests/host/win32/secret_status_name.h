#pragma once

// How the probe and the storage driver write a secret store's answer (test only).

#include "secret_store_core.h"

#include <string>

namespace tolvane::test {

inline std::string describe(const windows::SecretStatus& status) {
    using windows::SecretError;
    const char* name = "error";
    switch (status.error) {
    case SecretError::none:
        return "ok";
    case SecretError::badKey:
        name = "bad-key";
        break;
    case SecretError::notText:
        name = "not-text";
        break;
    case SecretError::tooLargeForCredential:
        name = "too-large";
        break;
    case SecretError::credentialStore:
        name = "credential-store";
        break;
    case SecretError::protect:
        name = "protect";
        break;
    case SecretError::unprotect:
        name = "unprotect";
        break;
    case SecretError::registry:
        name = "registry";
        break;
    }
    return std::string("error ") + name + " " + std::to_string(status.systemError);
}

} // namespace tolvane::test

#pragma once

#include "core/models/models.h"

#include <variant>

namespace tolvane {

// Start-up has not finished yet.
struct AuthUnknown {};
// No usable session.
struct AuthLoggedOut {};
// A session exists; deviceRegistered is false while the account is at its device limit and this
// installation holds no slot.
struct AuthLoggedIn {
    User user;
    bool deviceRegistered = true;
};

using AuthState = std::variant<AuthUnknown, AuthLoggedOut, AuthLoggedIn>;

inline const AuthLoggedIn* loggedIn(const AuthState& state) {
    return std::get_if<AuthLoggedIn>(&state);
}

} // namespace tolvane

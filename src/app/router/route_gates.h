#pragma once

#include "core/auth/auth_state.h"
#include "core/widget/widget_action.h"

#include <QString>

#include <optional>

namespace tolvane {

// What the gates decide from; read afresh for every run.
struct GateInputs {
    AuthState account = AuthUnknown{};
    bool onboarded = false;    // false while the flag loads or failed to load
    bool accepted = false;     // likewise
    bool privacyKnown = false; // the privacy flag has a value (also while it reloads)
};

struct GateDecision {
    std::optional<QString> redirect;     // nothing: stay
    std::optional<WidgetAction> action;  // to be left pending for the home screen
    std::optional<QString> claimClickId; // to be claimed, not awaited
};

// Which screen the user may see at `path` (a location without query). Pure: the caller performs
// the action hand-over and the claim.
GateDecision routeGates(const QString& path, const GateInputs& inputs);

} // namespace tolvane

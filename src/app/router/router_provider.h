#pragma once

#include "app/router/route_gates.h"
#include "app/router/router.h"
#include "state/container.h"

#include <QString>

#include <memory>

namespace tolvane {

namespace router_detail {
std::shared_ptr<Router> buildRouter(state::Ref& ref);
}

// The one router of the process. It listens to the account state and the two first-run flags
// and runs the gates again on the current location whenever one of them changes; it is never
// rebuilt.
inline const state::ValueProvider<Router> routerProvider{"routerProvider",
                                                         router_detail::buildRouter};

// To be called after the onboarding flag was stored, so that the gates see it.
void invalidateOnboarding(state::Ref& ref);
void invalidateOnboarding(state::Container& container);
// To be called after the privacy notice was accepted and stored.
void invalidatePrivacyNotice(state::Ref& ref);
void invalidatePrivacyNotice(state::Container& container);

// A start route handed over by the platform ("/" when it has none); read when the router is
// built.
void setPlatformStartRoute(const QString& route);
// The router's first location: "/splash" unless the platform handed over another route.
QString startLocation(const QString& platformRoute);

// The first-run flags the gates read.
struct GateFlags {
    const state::FutureProvider<bool>& onboarding;
    const state::FutureProvider<bool>& privacy;
};

// The gate inputs as they are now.
GateInputs readGateInputs(state::Container& container, const GateFlags& flags);

// A router over the gates and their inputs, refreshed by the account state and `flags`.
// routerProvider uses the store's flags; tests hand in flags they control.
std::shared_ptr<Router> createGatedRouter(state::Ref& ref, const GateFlags& flags,
                                          const QString& start);

} // namespace tolvane

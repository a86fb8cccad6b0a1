#pragma once

#include "app/state/container.h"

#include <vector>

namespace tolvane {

// What the tray bootstrap does while the first frame is built: listening creates the tunnel
// controller (which schedules its first sync with the platform tunnel), starts the read of the
// last location and creates the account controller (which schedules the session restore).
// The tray icon itself comes with the tray plug-in.
class TrayBootstrap {
public:
    explicit TrayBootstrap(state::Container& container);

private:
    std::vector<state::Subscription> m_subscriptions;
};

// Application lifecycle refresh; passes straight through until the lifecycle plug-in exists.
class AppLifecycleRefresher {
public:
    explicit AppLifecycleRefresher(state::Container&) {}
};

// The root chain outside the user interface, outermost first; lives until the process ends.
struct RootChain {
    explicit RootChain(state::Container& container)
        : tray(container)
        , lifecycle(container) {}

    TrayBootstrap tray;
    AppLifecycleRefresher lifecycle;
};

} // namespace tolvane

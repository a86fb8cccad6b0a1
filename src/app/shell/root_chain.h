#pragma once

#include "app/tray/app_lifecycle_refresher.h"
#include "app/tray/instance_activation.h"
#include "app/tray/tray_bootstrap.h"
#include "state/container.h"

namespace tolvane::platform {
class PluginRegistry;
}

namespace tolvane {

// The root chain outside the user interface, outermost first; lives until the process ends.
// The tray, window, lifecycle and instance facilities come from the registry; any of them may be
// absent.
struct RootChain {
    RootChain(state::Container& container, const platform::PluginRegistry& registry);

    TrayBootstrap tray;
    AppLifecycleRefresher lifecycle;
    InstanceActivation activation;
};

} // namespace tolvane

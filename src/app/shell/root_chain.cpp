#include "app/shell/root_chain.h"

#include "state/detach.h"

#include "tolvane/platform/instance_activations.h"
#include "tolvane/platform/registry.h"
#include "tolvane/platform/tray_icon.h"
#include "tolvane/platform/window_manager.h"

namespace tolvane {

namespace facility = platform::facility;

RootChain::RootChain(state::Container& container, const platform::PluginRegistry& registry)
    : tray(container, registry.get<platform::TrayIcon>(QString::fromLatin1(facility::tray)),
           registry.get<platform::WindowManager>(QString::fromLatin1(facility::windowManager)))
    , lifecycle(container,
                registry.get<platform::AppLifecycle>(QString::fromLatin1(facility::lifecycle)))
    , activation(
          container, tray,
          registry.get<platform::InstanceActivations>(QString::fromLatin1(facility::instance))) {
    detach("tray start", tray.start());
}

} // namespace tolvane

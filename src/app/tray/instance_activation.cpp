#include "app/tray/instance_activation.h"

#include "app/router/router_provider.h"
#include "state/detach.h"

#include "tolvane/platform/instance_activations.h"
#include "tolvane/platform/log.h"

namespace tolvane {

InstanceActivation::InstanceActivation(state::Container& container, TrayBootstrap& tray,
                                       platform::InstanceActivations* activations)
    : m_container(container)
    , m_tray(tray) {
    if (!activations)
        return;
    connect(activations, &platform::InstanceActivations::activated, this,
            [this](const QString& route) { detach("another start", onActivated(route)); });
    activations->listen();
}

QCoro::Task<void> InstanceActivation::onActivated(QString route) {
    qCDebug(lcWindow) << "another start asked for the window, at" << route;
    // Before the window shows, so that it comes back on the link's screen.
    if (!route.isEmpty() && route != u"/")
        m_container.read(routerProvider).navigate(route);
    co_await m_tray.showWindow();
}

} // namespace tolvane

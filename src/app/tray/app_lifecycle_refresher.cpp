#include "app/tray/app_lifecycle_refresher.h"

#include "core/telemetry_no_ops/push_service.h"
#include "core/vpn/vpn_controller.h"
#include "core/vpn/vpn_stats.h"
#include "state/detach.h"

#include "tolvane/platform/log.h"
#include "tolvane/platform/window_manager.h"

namespace tolvane {

AppLifecycleRefresher::AppLifecycleRefresher(state::Container& container,
                                             platform::AppLifecycle* lifecycle)
    : m_container(container)
    , m_lifecycle(lifecycle) {
    if (m_lifecycle)
        m_listener = connect(m_lifecycle, &platform::AppLifecycle::resumed, this,
                             &AppLifecycleRefresher::onResume);
    else
        qCInfo(lcLifecycle) << "no lifecycle facility: returns to the window are not followed";
    detach("push start", container.read(pushServiceProvider).start());
}

AppLifecycleRefresher::~AppLifecycleRefresher() {
    dispose();
}

void AppLifecycleRefresher::dispose() {
    disconnect(m_listener);
}

void AppLifecycleRefresher::onResume() {
    detach("reconciliation on resume",
           m_container.notifier(vpnControllerProvider).syncWithPlatform());
    detach("traffic sample on resume", m_container.notifier(sessionBytesProvider).tick());
}

} // namespace tolvane

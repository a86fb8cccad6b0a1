#include "app/shell/root_chain.h"

#include "core/auth/auth_controller.h"
#include "core/vpn/vpn_controller.h"
#include "features/locations/locations_providers.h"

namespace tolvane {

TrayBootstrap::TrayBootstrap(state::Container& container) {
    // The tray's menu follows these three; until it exists the listeners only keep them built.
    m_subscriptions.push_back(
        container.listen(vpnControllerProvider, [](const auto&, const auto&) {}));
    m_subscriptions.push_back(
        container.listen(lastLocationProvider, [](const auto&, const auto&) {}));
    m_subscriptions.push_back(
        container.listen(authControllerProvider, [](const auto&, const auto&) {}));
}

} // namespace tolvane

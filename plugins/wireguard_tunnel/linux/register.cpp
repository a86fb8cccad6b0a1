#include "linux_tunnel.h"

#include "tolvane/platform/registry.h"

Q_DECL_EXPORT void tolvane_register_wireguard_tunnel(tolvane::platform::PluginRegistry& registry) {
    registry.add(QString::fromLatin1(tolvane::platform::facility::wireguardTunnel),
                 std::make_unique<tolvane::wg::LinuxWireGuardTunnel>());
}

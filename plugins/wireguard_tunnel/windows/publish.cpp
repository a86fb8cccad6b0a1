#include "windows_tunnel.h"

#include "tolvane/platform/registry.h"

namespace tolvane::windows {

void publishTunnel(std::unique_ptr<TunnelCore> core) {
    platform::PluginRegistry::global().add(
        QString::fromLatin1(platform::facility::wireguardTunnel),
        std::make_unique<plugins::WindowsWireGuardTunnel>(std::move(core)));
}

} // namespace tolvane::windows

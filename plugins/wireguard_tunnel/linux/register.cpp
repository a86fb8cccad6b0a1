#include "daemon_tunnel.h"
#include "linux_tunnel.h"

#include "tolvane/platform/registry.h"

#include <unistd.h>

#include <memory>

namespace {

// Root runs the tunnel itself; everyone else asks the tunnel service on the system bus.
std::unique_ptr<tolvane::platform::WireGuardTunnel> makeTunnel() {
    if (::geteuid() != 0)
        return std::make_unique<tolvane::wg::DaemonWireGuardTunnel>();
    tolvane::wg::LinuxWireGuardTunnel::Options options;
    // Inside a network namespace systemd-resolved is still the host's: labs and tests say so.
    if (qEnvironmentVariable("TOLVANE_DNS_METHOD") == QLatin1String("resolv.conf"))
        options.dnsMethod = tolvane::wg::DnsMethod::ResolvConf;
    return std::make_unique<tolvane::wg::LinuxWireGuardTunnel>(options);
}

} // namespace

Q_DECL_EXPORT void tolvane_register_wireguard_tunnel(tolvane::platform::PluginRegistry& registry) {
    registry.add(QString::fromLatin1(tolvane::platform::facility::wireguardTunnel), makeTunnel());
}

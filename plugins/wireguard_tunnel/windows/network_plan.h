#pragma once

// What the tunnel service sets on the adapter's interface besides the driver's configuration:
// addresses, routes, DNS servers and the MTU, worked out from the configuration text. Plain C++,
// so the plan is tested on any machine; network_setup.h carries it out.

#include "wg_quick.h"

#include <vector>

namespace tolvane::wintunnel {

struct NetworkPlan {
    std::vector<wgquick::Prefix> addresses;
    // Every allowed IP once, in the order given; a /0 among them is the family's default route.
    std::vector<wgquick::Prefix> routes;
    std::vector<wgquick::Address> dnsV4;
    std::vector<wgquick::Address> dnsV6;
    int mtu = 0;
    // Which families the interface carries at all (an address or a route), and which of them
    // carry the default route, whose interface metric goes to the lowest.
    bool usesV4 = false;
    bool usesV6 = false;
    bool defaultRouteV4 = false;
    bool defaultRouteV6 = false;
};

// WireGuard's usual MTU where the text sets none (as wireguard-go's default on Linux).
inline constexpr int kDefaultMtu = 1420;

NetworkPlan planNetwork(const wgquick::Settings& settings);

} // namespace tolvane::wintunnel

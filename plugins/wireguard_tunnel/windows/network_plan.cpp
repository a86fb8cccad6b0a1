#include "network_plan.h"

#include <algorithm>

namespace tolvane::wintunnel {

NetworkPlan planNetwork(const wgquick::Settings& settings) {
    NetworkPlan plan;
    plan.addresses = settings.addresses;
    for (const wgquick::Peer& peer : settings.peers) {
        for (const wgquick::Prefix& prefix : peer.allowedIps) {
            if (std::find(plan.routes.begin(), plan.routes.end(), prefix) == plan.routes.end())
                plan.routes.push_back(prefix);
        }
    }
    for (const wgquick::Address& server : settings.dns)
        (server.v6 ? plan.dnsV6 : plan.dnsV4).push_back(server);
    plan.mtu = settings.mtu.value_or(kDefaultMtu);
    const auto mark = [&plan](const wgquick::Prefix& prefix) {
        (prefix.address.v6 ? plan.usesV6 : plan.usesV4) = true;
    };
    std::for_each(plan.addresses.begin(), plan.addresses.end(), mark);
    std::for_each(plan.routes.begin(), plan.routes.end(), mark);
    for (const wgquick::Prefix& route : plan.routes) {
        if (route.isDefaultRoute())
            (route.address.v6 ? plan.defaultRouteV6 : plan.defaultRouteV4) = true;
    }
    return plan;
}

} // namespace tolvane::wintunnel

#pragma once

#include "network_plan.h"

#include <windows.h>
#include <winsock2.h>

#include <ifdef.h>

#include <memory>

namespace tolvane::wintunnel {

// Carries a network plan out on the adapter's interface: addresses, routes, DNS servers, MTU and
// metric. Behind an interface of its own because the calls that write (IP Helper, the DNS
// settings) only work on Windows itself; the tests' build of the service records them instead.
class NetworkSetup {
public:
    virtual ~NetworkSetup() = default;

    // ERROR_SUCCESS, or the system's error of the first step that failed. On failure the caller
    // still calls remove.
    virtual DWORD apply(const NET_LUID& interfaceLuid, const NetworkPlan& plan) = 0;
    // Takes back what apply set: routes, then addresses, then DNS servers. Quiet: the adapter is
    // closed next, which takes its interface with it anyway.
    virtual void remove(const NET_LUID& interfaceLuid, const NetworkPlan& plan) = 0;
};

// The one this program was built with: IP Helper and the DNS settings call in the program that
// ships, a recording one in the tests' build.
std::unique_ptr<NetworkSetup> makeNetworkSetup();

} // namespace tolvane::wintunnel

#pragma once

// The real tunnel controller over a tunnel component that runs nothing: short waits, and a
// traffic check that answers at once instead of probing outside addresses.

#include "core/vpn/vpn_controller.h"
#include "support/fake_tunnel.h"

#include "tolvane/platform/registry.h"

#include <chrono>
#include <memory>

namespace tolvane::test {

// Options for the provider's controller; set them before it is made.
inline VpnController::Options quickControllerOptions() {
    using namespace std::chrono_literals;
    VpnController::Options options;
    options.connectWait = 300ms;
    options.connectPoll = 20ms;
    options.trafficWait = 100ms;
    options.addressRecheck = 5ms;
    options.trafficProbe = [](QString, quint16) -> QCoro::Task<std::optional<int>> { co_return 3; };
    options.listAddresses = [] { return QList<QHostAddress>{}; };
    return options;
}

// Registers a fresh fake as the process's tunnel facility and returns it.
inline FakeTunnel* installFakeTunnel() {
    auto fake = std::make_unique<FakeTunnel>();
    auto* raw = fake.get();
    platform::PluginRegistry::global().add(QString::fromLatin1(platform::facility::wireguardTunnel),
                                           std::move(fake));
    return raw;
}

} // namespace tolvane::test

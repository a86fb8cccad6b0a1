#pragma once

#include "app/state/container.h"
#include "core/models/models.h"
#include "core/vpn/vpn_state.h"
#include "core/vpn/wireguard_plugin.h"

#include <QCoro/QCoroTask>
#include <QHostAddress>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tolvane {

class ApiClient;
class SecureStore;

// How long a connect waits for the tunnel to report itself up, and how often it asks.
inline constexpr std::chrono::milliseconds kTunnelConnectWait = std::chrono::seconds(25);
inline constexpr std::chrono::milliseconds kTunnelConnectPoll{500};
// How long a connect waits for a TCP connection through the new tunnel.
inline constexpr std::chrono::milliseconds kTunnelTrafficWait = std::chrono::seconds(12);
// Pause between the checks for a tunnel address left behind by a stop.
inline constexpr std::chrono::milliseconds kTunnelAddressRecheck{400};

// What the controller waits for and talks to; tests shorten the times and put in fakes.
struct VpnControllerOptions {
    // A TCP connect time to host:port in milliseconds, none when it does not connect.
    using TrafficProbe = std::function<QCoro::Task<std::optional<int>>(QString, quint16)>;
    // Every address of the machine's network interfaces. May throw.
    using AddressLister = std::function<QList<QHostAddress>()>;
    using PermissionQuery = std::function<QCoro::Task<bool>()>;

    std::chrono::milliseconds connectWait = kTunnelConnectWait;
    std::chrono::milliseconds connectPoll = kTunnelConnectPoll;
    std::chrono::milliseconds trafficWait = kTunnelTrafficWait;
    std::chrono::milliseconds addressRecheck = kTunnelAddressRecheck;
    TrafficProbe trafficProbe;         // empty: measureTcpLatency
    WireGuardPlugin* plugin = nullptr; // null: WireGuardPlugin::instance()
    AddressLister listAddresses;       // empty: QNetworkInterface
    PermissionQuery permission;        // empty: VpnPermission::has
};

// Owns the application's one VPN connection: connects, disconnects, and keeps the published state
// in line with the platform tunnel, which outlives the client.
class VpnController : public state::Notifier<VpnState> {
public:
    using Options = VpnControllerOptions;

    VpnController();
    explicit VpnController(Options options);
    ~VpnController() override;
    VpnController(const VpnController&) = delete;
    VpnController& operator=(const VpnController&) = delete;

    VpnState build() override;

    // Connects to `location`, or to the service's choice when it is absent. Only ApiExceptions
    // escape; every other failure ends in the `error` phase. Ignored while a connect runs.
    QCoro::Task<void> connect(std::optional<VpnLocation> location);
    QCoro::Task<void> quickConnect(std::optional<VpnLocation> preferred = std::nullopt);
    QCoro::Task<void> disconnect();
    // Back to the initial state, only from the `error` phase.
    void clearError();
    // Adopts a tunnel that runs without this controller knowing, or drops one that is gone.
    // Never fails.
    QCoro::Task<void> syncWithPlatform();

private:
    QCoro::Task<void> _establish(std::optional<VpnLocation> location);
    QCoro::Task<void> _ensureInitialized();
    QCoro::Task<void> _startTunnel(VpnSessionConfig config, QString privateKey);
    QCoro::Task<bool> _awaitConnected();
    QCoro::Task<void> _awaitTraffic();
    QCoro::Task<void> _releaseSession();

    void _onStage(TunnelStage stage);
    QCoro::Task<bool> _holdsAddress(QString address);
    QCoro::Task<bool> _stillHolding(QString address);
    QCoro::Task<void> _reclaimAndStop(VpnSessionConfig config);
    QCoro::Task<void> _stopTunnelQuietly();
    QCoro::Task<std::optional<VpnLocation>> _lastKnownLocation();

    void cancelStageSubscription();
    WireGuardPlugin& plugin() const;
    ApiClient& api() const;
    SecureStore& store() const;

    Options m_options;
    bool m_busy = false;
    bool m_initialized = false;
    std::optional<TunnelStage> m_lastStage;
    QMetaObject::Connection m_stageSubscription;
    // Receiver of the stage stream: the connection ends with the controller.
    std::unique_ptr<QObject> m_receiver;
};

inline const state::NotifierProvider<VpnController> vpnControllerProvider{"vpnControllerProvider"};

} // namespace tolvane

#pragma once

#include "core/models/models.h"
#include "core/vpn/vpn_state.h"
#include "core/vpn/wireguard_plugin.h"
#include "state/container.h"

#include <QCoro/QCoroTask>
#include <QHostAddress>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace tolvane {

class ApiClient;
class SecureStore;

namespace detail {
class ConnectWaker;
}

// How long a connect waits for the tunnel to report itself up, and how often it asks.
inline constexpr std::chrono::milliseconds kTunnelConnectWait = std::chrono::seconds(25);
inline constexpr std::chrono::milliseconds kTunnelConnectPoll{500};
// How long a connect waits for a TCP connection through the new tunnel.
inline constexpr std::chrono::milliseconds kTunnelTrafficWait = std::chrono::seconds(12);
// Pause between the checks for a tunnel address left behind by a stop.
inline constexpr std::chrono::milliseconds kTunnelAddressRecheck{400};
// Pause before the next traffic probe when one failed: the wait never spins on the UI thread.
inline constexpr std::chrono::milliseconds kTunnelTrafficRetryPause{20};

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
    std::chrono::milliseconds trafficRetryPause = kTunnelTrafficRetryPause;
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

    // With the process's default options (the provider's controller).
    VpnController();
    explicit VpnController(Options options);
    ~VpnController() override;
    VpnController(const VpnController&) = delete;
    VpnController& operator=(const VpnController&) = delete;

    // The options the default constructor takes; set before the provider's controller is made.
    // Tests that run the real provider put in a traffic probe that stays on loopback this way.
    static void setDefaultOptions(Options options);

    VpnState build() override;

    // Connects to `location`, or to the service's choice when it is absent. Only ApiExceptions
    // escape; every other failure ends in the `error` phase. Ignored while a connect runs. Asked
    // while a disconnect is under way, it publishes `connecting` at once and sends its session
    // request only once that disconnect has released the old session.
    QCoro::Task<void> connect(std::optional<VpnLocation> location);
    QCoro::Task<void> quickConnect(std::optional<VpnLocation> preferred = std::nullopt);
    // Stops the tunnel and releases the session. A connect running meanwhile stops at its next
    // waiting point and publishes nothing more; the release waits for its session request. A
    // connect asked for meanwhile takes over what is shown once the release is done.
    QCoro::Task<void> disconnect();
    // Back to the initial state, only from the `error` phase.
    void clearError();
    // Adopts a tunnel that runs without this controller knowing, or drops one that is gone.
    // Never fails.
    QCoro::Task<void> syncWithPlatform();

private:
    // What the service granted one connect, with the key the tunnel runs on.
    struct SessionGrant {
        VpnSessionConfig config;
        QString privateKey;
        std::optional<VpnLocation> location; // the connected location
    };

    QCoro::Task<void> establish(std::optional<VpnLocation> location);
    // Waits until no connect and no disconnect runs; false when a disconnect cancelled this
    // queued connect meanwhile.
    QCoro::Task<bool> waitForTurn();
    // Stops the tunnel (after a running connect ended) and releases the session.
    // The state to publish instead of "disconnected" when the tunnel could not be stopped.
    QCoro::Task<std::optional<VpnState>> takeDown(std::optional<VpnLocation> location,
                                                  std::optional<VpnSessionConfig> config,
                                                  std::optional<QDateTime> since);
    void finishDisconnect(std::uint64_t epoch, std::optional<VpnState> instead);
    // Permission, key pair and the session request; nothing to release when it fails.
    QCoro::Task<SessionGrant> requestSession(std::optional<VpnLocation> location);
    // Starts the tunnel and waits until it carries traffic; a failure is a tunnel failure.
    QCoro::Task<void> bringTunnelUp(SessionGrant grant);
    QCoro::Task<void> publishConnected(SessionGrant grant, bool quick);
    // Publishes the failure's code, releasing the session first when the service holds one.
    QCoro::Task<void> failConnect(std::optional<VpnLocation> location, std::exception_ptr failure,
                                  bool release);
    QCoro::Task<void> ensureInitialized();
    QCoro::Task<void> startTunnel(VpnSessionConfig config, QString privateKey);
    QCoro::Task<bool> awaitConnected();
    QCoro::Task<void> awaitTraffic();
    // One traffic probe; returns early, with nothing, when the connect is abandoned.
    QCoro::Task<std::optional<int>> probeOnce(QString host);
    QCoro::Task<void> releaseSession();
    // Sleeps for `timeout`, or until a connected stage, a finished probe or a disconnect.
    QCoro::Task<void> sleepOrWake(std::chrono::milliseconds timeout);
    // Throws when a disconnect took over from the running connect.
    void checkAbandoned() const;

    void onStage(TunnelStage stage);
    QCoro::Task<bool> holdsAddress(QString address);
    QCoro::Task<bool> stillHolding(QString address);
    QCoro::Task<void> reclaimAndStop(VpnSessionConfig config);
    QCoro::Task<void> stopTunnelQuietly();
    // The disconnect's stop: nothing once the tunnel is gone; otherwise (no service to ask, the
    // stop refused) the state to show instead of "disconnected": the tunnel as it still runs, or
    // the error when nobody can tell.
    QCoro::Task<std::optional<VpnState>>
    stopTunnelForDisconnect(std::optional<VpnLocation> location,
                            std::optional<VpnSessionConfig> config, std::optional<QDateTime> since);
    QCoro::Task<std::optional<VpnLocation>> lastKnownLocation();

    void cancelStageSubscription();
    WireGuardPlugin& plugin() const;
    ApiClient& api() const;
    SecureStore& store() const;

    Options m_options;
    bool m_busy = false;
    // Set by a disconnect while a connect runs; that connect then stops at its next waiting point.
    bool m_abandoned = false;
    // A connect asked for while a disconnect (or the connect it took over) still runs; it waits
    // for them, and a disconnect asked for meanwhile cancels it.
    bool m_queued = false;
    // Drawn by each queued connect and moved on by each disconnect: a waiting connect whose
    // number is no longer the current one has been called off.
    std::uint64_t m_turn = 0;
    int m_disconnects = 0; // disconnects under way
    // Counts connect and disconnect starts: a reconciliation drops what it read before either.
    std::uint64_t m_epoch = 0;
    bool m_initialized = false;
    std::optional<TunnelStage> m_lastStage;
    QMetaObject::Connection m_stageSubscription;
    // Receiver of the stage stream (the connection ends with the controller), and the bell
    // that wakes a connect's waits early.
    std::unique_ptr<detail::ConnectWaker> m_waker;
};

inline const state::NotifierProvider<VpnController> vpnControllerProvider{"vpnControllerProvider"};

} // namespace tolvane

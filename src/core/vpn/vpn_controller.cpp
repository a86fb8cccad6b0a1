#include "core/vpn/vpn_controller.h"

#include "state/detach.h"

#include "core/api/api_client.h"
#include "core/api/api_exception.h"
#include "core/attribution/attribution_channel.h"
#include "core/storage/secure_store.h"
#include "core/telemetry_no_ops/analytics_service.h"
#include "core/vpn/last_location.h"
#include "core/vpn/latency.h"
#include "core/vpn/vpn_controller_internal.h"
#include "core/vpn/vpn_permission.h"
#include "core/vpn/wg_config.h"
#include "core/vpn/wg_keys.h"
#include "tolvane/platform/log.h"
#include "tolvane/platform/platform_error.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QJsonValue>
#include <QNetworkAddressEntry>
#include <QNetworkInterface>
#include <QPointer>

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

using namespace Qt::StringLiterals;

namespace tolvane {

using detail::ConnectAbandoned;
using detail::ConnectWaker;
using detail::kSessionPath;
using detail::TunnelException;

namespace {

const QString kServiceName = u"TolvaneVPN"_s;
const QString kProviderBundleId = u"com.tolvanevpn.app.wgtunnel"_s;
const QString kPlanLabel = u"premium"_s;

const QString kPermissionDenied = u"vpn_permission_denied"_s;
const QString kTunnelFailed = u"tunnel_failed"_s;
const QString kTunnelTimeout = u"tunnel_timeout"_s;

constexpr quint16 kProbePort = 443;

const TunnelException& timeoutException() {
    static const TunnelException timeout(kTunnelTimeout);
    return timeout;
}

bool isApiException(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException&) {
        return true;
    } catch (...) {
        return false;
    }
}

QList<QHostAddress> machineAddresses() {
    QList<QHostAddress> addresses;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& interface : interfaces) {
        const QList<QNetworkAddressEntry> entries = interface.addressEntries();
        for (const QNetworkAddressEntry& entry : entries)
            addresses << entry.ip();
    }
    return addresses;
}

// A traffic probe running on its own, so that a disconnect need not wait for its timeouts.
struct ProbeRun {
    bool done = false;
    std::optional<int> latency;
};

QCoro::Task<void> runProbe(std::shared_ptr<ProbeRun> run, VpnControllerOptions::TrafficProbe probe,
                           QString host, QPointer<ConnectWaker> waker) {
    try {
        run->latency = co_await probe(host, kProbePort);
    } catch (const std::exception& e) {
        qCDebug(lcVpn()) << "traffic probe failed:" << e.what();
    }
    run->done = true;
    if (waker)
        waker->woken.ring();
}

} // namespace

namespace {
VpnControllerOptions& defaultOptions() {
    static VpnControllerOptions options;
    return options;
}
} // namespace

void VpnController::setDefaultOptions(Options options) {
    defaultOptions() = std::move(options);
}

VpnController::VpnController()
    : VpnController(defaultOptions()) {}

VpnController::VpnController(Options options)
    : m_options(std::move(options))
    , m_waker(std::make_unique<ConnectWaker>()) {
    if (!m_options.trafficProbe) {
        m_options.trafficProbe = [](QString host, quint16 port) {
            return measureTcpLatency(std::move(host), port);
        };
    }
    if (!m_options.listAddresses)
        m_options.listAddresses = machineAddresses;
    if (!m_options.permission)
        m_options.permission = [] { return VpnPermission::has(); };
}

VpnController::~VpnController() {
    cancelStageSubscription();
}

VpnState VpnController::build() {
    ref().onDispose([this] { cancelStageSubscription(); });
    scheduleMicrotask([this] { detach("tunnel reconciliation", syncWithPlatform()); });
    return VpnState::initial();
}

void VpnController::cancelStageSubscription() {
    QObject::disconnect(m_stageSubscription);
    m_stageSubscription = {};
    // Without the subscription the component counts as not initialised: the next use subscribes.
    m_initialized = false;
}

WireGuardPlugin& VpnController::plugin() const {
    return m_options.plugin ? *m_options.plugin : WireGuardPlugin::instance();
}

ApiClient& VpnController::api() const {
    return ref().read(apiClientProvider);
}

SecureStore& VpnController::store() const {
    return ref().read(secureStoreProvider);
}

QCoro::Task<void> VpnController::connect(std::optional<VpnLocation> location) {
    co_await establish(std::move(location));
}

QCoro::Task<void> VpnController::quickConnect(std::optional<VpnLocation> preferred) {
    co_await establish(std::move(preferred));
}

void VpnController::clearError() {
    if (state().phase() == VpnPhase::Error)
        setState(VpnState::initial());
}

QCoro::Task<void> VpnController::establish(std::optional<VpnLocation> location) {
    // A connect that a disconnect took over no longer counts: this one queues behind both.
    if ((m_busy && !m_abandoned) || m_queued)
        co_return;
    const bool queued = m_busy || m_disconnects > 0;
    if (queued) {
        ++m_epoch;
        setState(VpnState(VpnPhase::Connecting, location));
        if (!co_await waitForTurn())
            co_return;
    }
    m_busy = true;
    m_abandoned = false;
    ++m_epoch;
    qCDebug(lcVpn()) << "connect: requested";
    const bool quick = !location.has_value();
    if (!queued)
        setState(VpnState(VpnPhase::Connecting, location));

    std::exception_ptr failure;
    bool tunnelFailure = false; // the service holds a session for us that must go
    bool abandoned = false;
    std::optional<SessionGrant> grant;
    try {
        grant = co_await requestSession(location);
        checkAbandoned();
        tunnelFailure = true;
        co_await bringTunnelUp(*grant);
        tunnelFailure = false;
        co_await publishConnected(*grant, quick);
    } catch (const ConnectAbandoned&) {
        abandoned = true;
    } catch (...) {
        failure = std::current_exception();
    }
    // A disconnect took over: it stops the tunnel and releases the session, once.
    abandoned = abandoned || m_abandoned;
    if (failure && !abandoned)
        co_await failConnect(location, failure, tunnelFailure);
    m_busy = false;
    m_abandoned = false;
    m_waker->ended.ring();
    // Only a service failure outside the tunnel steps reaches the caller.
    if (failure && !abandoned && !tunnelFailure && isApiException(failure))
        std::rethrow_exception(failure);
}

QCoro::Task<bool> VpnController::waitForTurn() {
    // The service keeps one session per device: a release that reached it after this connect's
    // session request would end the new session. So the request waits for the release.
    const std::uint64_t ticket = ++m_turn;
    m_queued = true;
    qCDebug(lcVpn()) << "connect: waiting for the disconnect under way";
    while (ticket == m_turn && (m_busy || m_disconnects > 0)) {
        if (m_busy)
            co_await m_waker->ended.wait(std::nullopt);
        else
            co_await m_waker->released.wait(std::nullopt);
    }
    if (ticket != m_turn)
        co_return false; // a later disconnect called it off and publishes what follows
    m_queued = false;
    co_return true;
}

void VpnController::checkAbandoned() const {
    if (m_abandoned)
        throw ConnectAbandoned{};
}

QCoro::Task<VpnController::SessionGrant>
VpnController::requestSession(std::optional<VpnLocation> location) {
    bool permitted = co_await m_options.permission();
    if (!permitted) {
        permitted = co_await m_options.permission();
        // A permission granted just now needs a fresh component.
        if (permitted)
            m_initialized = false;
    }
    checkAbandoned();
    if (!permitted)
        throw TunnelException(kPermissionDenied);

    const WgKeyPair keys = co_await WgKeys::ensure(store());
    qCDebug(lcVpn()) << "connect: key ready";
    const std::optional<QString> hardwareId = co_await AttributionChannel::hardwareId();
    const std::optional<QString> deviceCheckToken = co_await AttributionChannel::deviceCheckToken();
    const std::optional<QString> playIntegrityToken =
        co_await AttributionChannel::playIntegrityToken(keys.publicKey);
    checkAbandoned();

    QJsonObject body;
    if (location)
        body.insert(u"locationId"_s, location->id());
    body.insert(u"clientPublicKey"_s, keys.publicKey);
    if (hardwareId)
        body.insert(u"hardwareId"_s, *hardwareId);
    if (deviceCheckToken)
        body.insert(u"deviceCheckToken"_s, *deviceCheckToken);
    if (playIntegrityToken)
        body.insert(u"playIntegrityToken"_s, *playIntegrityToken);
    body.insert(u"adBlocks"_s, true);
    const QJsonObject answer = co_await api().postJson(kSessionPath, body);
    qCDebug(lcVpn()) << "connect: session granted";

    SessionGrant grant{VpnSessionConfig::fromJson(answer), keys.privateKey, std::nullopt};
    grant.location = grant.config.toLocation();
    if (!grant.location)
        grant.location = location;
    co_return grant;
}

QCoro::Task<void> VpnController::bringTunnelUp(SessionGrant grant) {
    co_await ensureInitialized();
    checkAbandoned();
    m_lastStage.reset(); // a stage of an earlier tunnel does not count
    co_await startTunnel(grant.config, grant.privateKey);
    qCDebug(lcVpn()) << "connect: tunnel started";
    checkAbandoned();
    if (!co_await awaitConnected()) {
        co_await stopTunnelQuietly();
        throw timeoutException();
    }
    qCDebug(lcVpn()) << "connect: connected seen";
    co_await awaitTraffic();
    qCDebug(lcVpn()) << "connect: traffic seen";
}

QCoro::Task<void> VpnController::publishConnected(SessionGrant grant, bool quick) {
    const std::optional<VpnLocation>& connected = grant.location;
    // Taken fresh: stage events may have changed the state meanwhile.
    setState(state().copyWith(VpnPhase::Connected, connected, grant.config,
                              QDateTime::currentDateTime(), true));
    if (connected) {
        co_await store().setLastLocationId(connected->id());
        co_await store().setLastLocation(connected->toJson());
        // The home screen's card and the tray's reconnect entry read it from there.
        ref().invalidate(lastLocationProvider);
    }
    detach(
        "connect analytics hook",
        ref()
            .read(analyticsServiceProvider)
            .vpnConnect(connected ? std::optional<QString>(connected->countryCode()) : std::nullopt,
                        kPlanLabel, quick));
}

QCoro::Task<void> VpnController::failConnect(std::optional<VpnLocation> location,
                                             std::exception_ptr failure, bool release) {
    QString code = kTunnelFailed;
    try {
        std::rethrow_exception(failure);
    } catch (const TunnelException& e) {
        code = e.code();
    } catch (const ApiException& e) {
        // A service error in the tunnel steps is a tunnel failure like any other.
        if (!release)
            code = e.error();
        qCWarning(lcVpn()) << "connect failed:" << e.what();
    } catch (const std::exception& e) {
        // The text names what failed, never a value (the configuration check sees to that).
        qCWarning(lcVpn()) << "connect failed:" << e.what();
    } catch (...) {
        qCWarning(lcVpn()) << "connect failed for an unknown reason";
    }
    if (release)
        co_await releaseSession();
    qCInfo(lcVpn()) << "connect ended in" << code;
    setState(VpnState(VpnPhase::Error, std::move(location), std::nullopt, std::nullopt, code));
}

QCoro::Task<void> VpnController::releaseSession() {
    try {
        co_await api().deleteJson(kSessionPath);
    } catch (const std::exception& e) {
        // The service ends unused sessions on its own.
        qCWarning(lcVpn()) << "session release failed, the service ends it on its own:" << e.what();
    }
}

QCoro::Task<void> VpnController::ensureInitialized() {
    if (m_initialized)
        co_return;
    cancelStageSubscription();
    WireGuardPlugin& component = plugin();
    co_await component.initialize(kServiceName, kServiceName);
    // Another caller may have subscribed while this one waited: keep exactly one subscription.
    cancelStageSubscription();
    m_stageSubscription =
        QObject::connect(&component, &WireGuardPlugin::stageChanged, m_waker.get(),
                         [this](TunnelStage stage) { onStage(stage); });
    m_initialized = true;
}

QCoro::Task<void> VpnController::startTunnel(VpnSessionConfig config, QString privateKey) {
    const QString text = toWgQuickConfig(config, privateKey);
    std::optional<QString> refusal;
    try {
        co_await plugin().start(config.endpointHost(), text, kProviderBundleId);
    } catch (const platform::PlatformError& e) {
        QString joined = e.code();
        if (!e.message().isEmpty())
            joined += u' ' + e.message();
        refusal = joined.toLower();
    }
    if (refusal) {
        qCWarning(lcVpn()) << "the tunnel did not start:" << *refusal;
        if (refusal->startsWith(detail::kServiceUnavailable))
            throw TunnelException(detail::kServiceUnavailable);
        throw TunnelException(refusal->contains(u"permission"_s) ? kPermissionDenied
                                                                 : kTunnelFailed);
    }
}

QCoro::Task<void> VpnController::sleepOrWake(std::chrono::milliseconds timeout) {
    co_await m_waker->woken.wait(timeout);
}

QCoro::Task<bool> VpnController::awaitConnected() {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + m_options.connectWait;
    for (;;) {
        checkAbandoned();
        const auto now = Clock::now();
        if (now >= deadline)
            co_return m_lastStage == TunnelStage::Connected;
        if (m_lastStage == TunnelStage::Connected)
            co_return true;
        bool connected = false;
        try {
            connected = co_await plugin().stageQuery() == TunnelStage::Connected;
        } catch (const std::exception& e) {
            // The stream may still report it; ask again at the next poll.
            qCDebug(lcVpn()) << "stage query failed, asking again:" << e.what();
        }
        if (connected)
            co_return true;
        checkAbandoned();
        if (m_lastStage == TunnelStage::Connected)
            co_return true;
        // The connected stage wakes this early; the poll covers a component that stays silent.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        co_await sleepOrWake(std::clamp(left, std::chrono::milliseconds(0), m_options.connectPoll));
    }
}

QCoro::Task<std::optional<int>> VpnController::probeOnce(QString host) {
    auto run = std::make_shared<ProbeRun>();
    // Left to finish on its own when a disconnect takes over; it only writes to `run`.
    detach("traffic probe",
           runProbe(run, m_options.trafficProbe, std::move(host), QPointer(m_waker.get())));
    while (!run->done && !m_abandoned)
        co_await sleepOrWake(m_options.trafficWait);
    co_return run->latency;
}

QCoro::Task<void> VpnController::awaitTraffic() {
    const auto deadline = std::chrono::steady_clock::now() + m_options.trafficWait;
    int probes = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        checkAbandoned();
        const QString host = probes % 2 == 0 ? u"1.1.1.1"_s : u"8.8.8.8"_s;
        const std::optional<int> latency = co_await probeOnce(host);
        checkAbandoned();
        if (latency)
            co_return;
        ++probes;
        if (m_lastStage == TunnelStage::Disconnected)
            co_return;
        // Each pass gives the event loop a turn, also after a probe refused without waiting.
        co_await sleepOrWake(m_options.trafficRetryPause);
    }
}

QCoro::Task<void> VpnController::disconnect() {
    const std::uint64_t epoch = ++m_epoch;
    ++m_disconnects;
    // A connect waiting for an earlier disconnect is called off as well.
    m_queued = false;
    ++m_turn;
    const std::optional<VpnLocation> location = state().location();
    const std::optional<VpnSessionConfig> config = state().config();
    const std::optional<QDateTime> since = state().since();
    setState(VpnState(VpnPhase::Disconnecting, location));
    std::optional<VpnState> instead;
    try {
        instead = co_await takeDown(location, config, since);
    } catch (...) {
        finishDisconnect(epoch, std::nullopt);
        throw;
    }
    finishDisconnect(epoch, std::move(instead));
}

QCoro::Task<std::optional<VpnState>> VpnController::takeDown(std::optional<VpnLocation> location,
                                                             std::optional<VpnSessionConfig> config,
                                                             std::optional<QDateTime> since) {
    if (m_busy) {
        // The running connect stops at its next waiting point; releasing after its session
        // request has been answered means the service cannot create the session after the release.
        m_abandoned = true;
        m_waker->woken.ring();
        co_await m_waker->ended.wait(std::nullopt);
    }
    if (m_initialized) {
        // A tunnel that could not be stopped keeps its session (releasing it would leave the
        // machine routing into a dead tunnel), and the state says so instead of "disconnected".
        std::optional<VpnState> stillThere =
            co_await stopTunnelForDisconnect(location, config, since);
        if (stillThere)
            co_return stillThere;
    }
    if (config && co_await stillHolding(config->assignedIp()))
        co_await reclaimAndStop(*config);
    try {
        co_await api().deleteJson(kSessionPath);
    } catch (const ApiException& e) {
        // The tunnel is down; the service ends the session on its own.
        qCWarning(lcVpn()) << "session release refused, the service ends it on its own:"
                           << e.what();
    }
    co_return std::nullopt;
}

void VpnController::finishDisconnect(std::uint64_t epoch, std::optional<VpnState> instead) {
    --m_disconnects;
    // A connect asked for meanwhile has published its own phase and goes on from here.
    if (m_epoch == epoch)
        setState(instead ? std::move(*instead) : VpnState::initial());
    m_waker->released.ring();
}

} // namespace tolvane

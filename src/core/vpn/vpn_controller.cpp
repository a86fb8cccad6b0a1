#include "core/vpn/vpn_controller.h"

#include "app/state/detach.h"

#include "core/analytics/analytics_service.h"
#include "core/api/api_client.h"
#include "core/api/api_exception.h"
#include "core/attribution/attribution_channel.h"
#include "core/storage/secure_store.h"
#include "core/vpn/latency.h"
#include "core/vpn/vpn_permission.h"
#include "core/vpn/wg_config.h"
#include "core/vpn/wg_keys.h"
#include "tolvane/platform/platform_error.h"

#include <QCoro/QCoroTimer>
#include <QJsonValue>
#include <QNetworkAddressEntry>
#include <QNetworkInterface>

#include <exception>
#include <utility>

using namespace Qt::StringLiterals;

namespace tolvane {

namespace {

const QString kSessionPath = u"/v1/vpn/session"_s;
const QString kServiceName = u"TolvaneVPN"_s;
const QString kProviderBundleId = u"com.tolvanevpn.app.wgtunnel"_s;
const QString kPlanLabel = u"premium"_s;

const QString kPermissionDenied = u"vpn_permission_denied"_s;
const QString kTunnelFailed = u"tunnel_failed"_s;
const QString kTunnelTimeout = u"tunnel_timeout"_s;

constexpr quint16 kProbePort = 443;
constexpr int kAddressChecks = 4;

// A tunnel failure with its error code.
class TunnelException : public std::exception {
public:
    explicit TunnelException(QString code)
        : m_code(std::move(code))
        , m_what(m_code.toStdString()) {}
    const QString& code() const noexcept { return m_code; }
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    QString m_code;
    std::string m_what;
};

const TunnelException& timeoutException() {
    static const TunnelException timeout(kTunnelTimeout);
    return timeout;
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

bool isConnectingStage(TunnelStage stage) {
    switch (stage) {
    case TunnelStage::connecting:
    case TunnelStage::waitingConnection:
    case TunnelStage::authenticating:
    case TunnelStage::reconnect:
    case TunnelStage::preparing:
        return true;
    default:
        return false;
    }
}

} // namespace

VpnController::VpnController()
    : VpnController(Options{}) {}

VpnController::VpnController(Options options)
    : m_options(std::move(options))
    , m_receiver(std::make_unique<QObject>()) {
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
    scheduleMicrotask([this] { detach(syncWithPlatform()); });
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
    co_await _establish(std::move(location));
}

QCoro::Task<void> VpnController::quickConnect(std::optional<VpnLocation> preferred) {
    co_await _establish(std::move(preferred));
}

void VpnController::clearError() {
    if (state().phase() == VpnPhase::error)
        setState(VpnState::initial());
}

QCoro::Task<void> VpnController::_establish(std::optional<VpnLocation> location) {
    if (m_busy)
        co_return;
    m_busy = true;
    const bool quick = !location.has_value();
    setState(VpnState(VpnPhase::connecting, location));

    QString failure;           // the error code to publish, empty on success
    bool release = false;      // the service holds a session for us that must go
    std::exception_ptr escape; // a service failure the caller hears of
    bool tunnelSteps = false;
    try {
        bool permitted = co_await m_options.permission();
        if (!permitted) {
            permitted = co_await m_options.permission();
            // A permission granted just now needs a fresh component.
            if (permitted)
                m_initialized = false;
        }
        if (!permitted) {
            failure = kPermissionDenied;
        } else {
            const WgKeyPair keys = co_await WgKeys::ensure(store());
            const std::optional<QString> hardwareId = co_await AttributionChannel::hardwareId();
            const std::optional<QString> deviceCheckToken =
                co_await AttributionChannel::deviceCheckToken();
            const std::optional<QString> playIntegrityToken =
                co_await AttributionChannel::playIntegrityToken(keys.publicKey);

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

            const VpnSessionConfig config = VpnSessionConfig::fromJson(answer);
            std::optional<VpnLocation> connected = config.toLocation();
            if (!connected)
                connected = location;

            // From here the service holds a session: a failure releases it.
            tunnelSteps = true;
            co_await _ensureInitialized();
            m_lastStage.reset(); // a stage of an earlier tunnel does not count
            co_await _startTunnel(config, keys.privateKey);
            if (!co_await _awaitConnected()) {
                co_await _stopTunnelQuietly();
                throw timeoutException();
            }
            co_await _awaitTraffic();
            tunnelSteps = false;

            // Taken fresh: stage events may have changed the state meanwhile.
            setState(state().copyWith(VpnPhase::connected, connected, config,
                                      QDateTime::currentDateTime(), true));
            if (connected) {
                co_await store().setLastLocationId(connected->id());
                co_await store().setLastLocation(connected->toJson());
            }
            detach(ref()
                       .read(analyticsServiceProvider)
                       .vpnConnect(connected ? std::optional<QString>(connected->countryCode())
                                             : std::nullopt,
                                   kPlanLabel, quick));
        }
    } catch (const TunnelException& e) {
        failure = e.code();
        release = tunnelSteps;
    } catch (const ApiException& e) {
        if (tunnelSteps) {
            failure = kTunnelFailed;
            release = true;
        } else {
            failure = e.error();
            escape = std::current_exception();
        }
    } catch (...) {
        failure = kTunnelFailed;
        release = tunnelSteps;
    }

    if (!failure.isEmpty()) {
        if (release)
            co_await _releaseSession();
        setState(VpnState(VpnPhase::error, location, std::nullopt, std::nullopt, failure));
    }
    m_busy = false;
    if (escape)
        std::rethrow_exception(escape);
}

QCoro::Task<void> VpnController::_releaseSession() {
    try {
        co_await api().deleteJson(kSessionPath);
    } catch (...) {
        // The service ends unused sessions on its own.
    }
}

QCoro::Task<void> VpnController::_ensureInitialized() {
    if (m_initialized)
        co_return;
    cancelStageSubscription();
    WireGuardPlugin& component = plugin();
    co_await component.initialize(kServiceName, kServiceName);
    // Another caller may have subscribed while this one waited: keep exactly one subscription.
    cancelStageSubscription();
    m_stageSubscription =
        QObject::connect(&component, &WireGuardPlugin::stageChanged, m_receiver.get(),
                         [this](TunnelStage stage) { _onStage(stage); });
    m_initialized = true;
}

QCoro::Task<void> VpnController::_startTunnel(VpnSessionConfig config, QString privateKey) {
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
    if (refusal)
        throw TunnelException(refusal->contains(u"permission"_s) ? kPermissionDenied
                                                                 : kTunnelFailed);
}

QCoro::Task<bool> VpnController::_awaitConnected() {
    const auto deadline = std::chrono::steady_clock::now() + m_options.connectWait;
    for (;;) {
        if (std::chrono::steady_clock::now() >= deadline)
            co_return m_lastStage == TunnelStage::connected;
        if (m_lastStage == TunnelStage::connected)
            co_return true;
        bool connected = false;
        try {
            connected = co_await plugin().stageQuery() == TunnelStage::connected;
        } catch (...) {
            // The stream may still report it; ask again at the next poll.
        }
        if (connected)
            co_return true;
        co_await QCoro::sleepFor(m_options.connectPoll);
    }
}

QCoro::Task<void> VpnController::_awaitTraffic() {
    const auto deadline = std::chrono::steady_clock::now() + m_options.trafficWait;
    int probes = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        const QString host = probes % 2 == 0 ? u"1.1.1.1"_s : u"8.8.8.8"_s;
        std::optional<int> latency;
        try {
            latency = co_await m_options.trafficProbe(host, kProbePort);
        } catch (...) {
        }
        if (latency)
            co_return;
        ++probes;
        if (m_lastStage == TunnelStage::disconnected)
            co_return;
    }
}

QCoro::Task<void> VpnController::disconnect() {
    const std::optional<VpnLocation> location = state().location();
    const std::optional<VpnSessionConfig> config = state().config();
    setState(VpnState(VpnPhase::disconnecting, location));
    if (m_initialized)
        co_await _stopTunnelQuietly();
    if (config && co_await _stillHolding(config->assignedIp()))
        co_await _reclaimAndStop(*config);
    try {
        co_await api().deleteJson(kSessionPath);
    } catch (const ApiException&) {
        // The tunnel is down; the service ends the session on its own.
    }
    setState(VpnState::initial());
}

// ---------------------------------------------------------------------------------------------
// Reconciliation with the platform tunnel.

void VpnController::_onStage(TunnelStage stage) {
    m_lastStage = stage;
    const VpnPhase phase = state().phase();
    if (stage == TunnelStage::connected) {
        // Only the connect sequence declares its own success.
        if (!m_busy && phase != VpnPhase::connected)
            setState(state().copyWith(VpnPhase::connected, std::nullopt, std::nullopt,
                                      QDateTime::currentDateTime(), true));
    } else if (isConnectingStage(stage)) {
        if (phase != VpnPhase::connecting && phase != VpnPhase::disconnecting)
            setState(state().copyWith(VpnPhase::connecting));
    } else if (stage == TunnelStage::disconnecting || stage == TunnelStage::exiting) {
        setState(state().copyWith(VpnPhase::disconnecting));
    } else {
        // disconnected, noConnection, denied: an error stays visible until it is dismissed.
        if (!m_busy && phase != VpnPhase::error)
            setState(VpnState::initial());
    }
}

QCoro::Task<void> VpnController::syncWithPlatform() {
    if (m_busy)
        co_return;
    try {
        co_await _ensureInitialized();
        const bool platformConnected = co_await plugin().stageQuery() == TunnelStage::connected;
        const bool believed = state().phase() == VpnPhase::connected && state().config();
        if (platformConnected && believed)
            co_return;

        std::optional<QJsonObject> session;
        try {
            session = co_await api().getJson(kSessionPath);
        } catch (...) {
            // No answer counts as no session.
        }

        bool up = platformConnected;
        if (!up && session) {
            const QJsonValue assignedIp = session->value(u"assignedIp"_s);
            if (assignedIp.isString())
                up = co_await _holdsAddress(assignedIp.toString());
        }
        // A connect that started while this one waited owns the state.
        if (m_busy)
            co_return;
        if (!up) {
            if (state().phase() == VpnPhase::connected)
                setState(VpnState::initial());
            co_return;
        }
        if (believed)
            co_return;

        std::optional<VpnSessionConfig> config;
        if (session)
            config = VpnSessionConfig::fromJson(*session);
        std::optional<VpnLocation> location = config ? config->toLocation() : std::nullopt;
        if (!location)
            location = co_await _lastKnownLocation();
        std::optional<QDateTime> since;
        if (session) {
            const QJsonValue connectedAt = session->value(u"connectedAt"_s);
            if (connectedAt.isString())
                since = parseIsoDateTime(connectedAt.toString());
        }
        if (!since)
            since = state().since();
        if (!since)
            since = QDateTime::currentDateTime();
        if (m_busy)
            co_return;
        setState(VpnState(VpnPhase::connected, std::move(location), std::move(config),
                          std::move(since)));
    } catch (...) {
        // Reconciliation is quiet: the state stays as it is.
    }
}

QCoro::Task<bool> VpnController::_holdsAddress(QString address) {
    const QString wanted = address.section(u'/', 0, 0).trimmed();
    if (wanted.isEmpty())
        co_return false;
    QList<QHostAddress> addresses;
    try {
        addresses = m_options.listAddresses();
    } catch (...) {
        co_return false;
    }
    for (const QHostAddress& candidate : std::as_const(addresses)) {
        if (candidate.isLoopback() || candidate.isLinkLocal())
            continue;
        if (candidate.toString() == wanted)
            co_return true;
    }
    co_return false;
}

QCoro::Task<bool> VpnController::_stillHolding(QString address) {
    for (int check = 1; check <= kAddressChecks; ++check) {
        if (!co_await _holdsAddress(address))
            co_return false;
        if (check < kAddressChecks)
            co_await QCoro::sleepFor(m_options.addressRecheck);
    }
    co_return true;
}

QCoro::Task<void> VpnController::_reclaimAndStop(VpnSessionConfig config) {
    // Starting through this controller takes the tunnel service over; the stop then removes it
    // together with the address it left behind.
    try {
        const WgKeyPair keys = co_await WgKeys::ensure(store());
        co_await _startTunnel(config, keys.privateKey);
    } catch (...) {
    }
    co_await _stopTunnelQuietly();
}

QCoro::Task<void> VpnController::_stopTunnelQuietly() {
    try {
        co_await plugin().stop();
    } catch (...) {
    }
}

QCoro::Task<std::optional<VpnLocation>> VpnController::_lastKnownLocation() {
    try {
        const std::optional<QJsonObject> stored = co_await store().lastLocation();
        if (stored)
            co_return VpnLocation::fromJson(*stored);
    } catch (...) {
    }
    co_return std::nullopt;
}

} // namespace tolvane

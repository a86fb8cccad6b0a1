// The half of VpnController that keeps its state in line with the platform tunnel.
#include "core/vpn/vpn_controller.h"

#include "core/api/api_client.h"
#include "core/api/api_exception.h"
#include "core/storage/secure_store.h"
#include "core/vpn/vpn_controller_internal.h"
#include "core/vpn/wg_keys.h"
#include "tolvane/platform/log.h"

#include <QCoro/QCoroTimer>
#include <QJsonValue>

#include <utility>

using namespace Qt::StringLiterals;

namespace tolvane {

using detail::kSessionPath;

namespace {

constexpr int kAddressChecks = 4;

bool isConnectingStage(TunnelStage stage) {
    switch (stage) {
    case TunnelStage::Connecting:
    case TunnelStage::WaitingConnection:
    case TunnelStage::Authenticating:
    case TunnelStage::Reconnect:
    case TunnelStage::Preparing:
        return true;
    default:
        return false;
    }
}

} // namespace

void VpnController::onStage(TunnelStage stage) {
    m_lastStage = stage;
    // The stages of a tunnel going down under a connect that waits for it: it shows connecting.
    if (m_queued)
        return;
    const VpnPhase phase = state().phase();
    if (stage == TunnelStage::Connected) {
        // A connect waiting for this need not wait for its next poll.
        if (m_busy)
            m_waker->woken.ring();
        // Only the connect sequence declares its own success.
        if (!m_busy && phase != VpnPhase::Connected)
            setState(state().copyWith(VpnPhase::Connected, std::nullopt, std::nullopt,
                                      QDateTime::currentDateTime(), true));
    } else if (isConnectingStage(stage)) {
        if (phase != VpnPhase::Connecting && phase != VpnPhase::Disconnecting)
            setState(state().copyWith(VpnPhase::Connecting));
    } else if (stage == TunnelStage::Disconnecting || stage == TunnelStage::Exiting) {
        setState(state().copyWith(VpnPhase::Disconnecting));
    } else {
        // disconnected, noConnection, denied: an error stays visible until it is dismissed;
        // only a tunnel service that speaks again settles its own absence.
        const bool serviceBack = state().error() == detail::kServiceUnavailable;
        if (!m_busy && (phase != VpnPhase::Error || serviceBack))
            setState(VpnState::initial());
    }
}

QCoro::Task<void> VpnController::syncWithPlatform() {
    if (m_busy || m_queued)
        co_return;
    // A connect or disconnect that starts while this one reads makes what it read stale.
    const std::uint64_t epoch = m_epoch;
    const auto overtaken = [this, epoch] { return m_busy || m_queued || m_epoch != epoch; };
    try {
        co_await ensureInitialized();
        const TunnelStage stage = co_await plugin().stageQuery();
        const bool platformConnected = stage == TunnelStage::Connected;
        const bool believed = state().phase() == VpnPhase::Connected && state().config();
        if (platformConnected && believed)
            co_return;

        std::optional<QJsonObject> session;
        try {
            session = co_await api().getJson(kSessionPath);
        } catch (const std::exception& e) {
            // No answer counts as no session.
            qCDebug(lcVpn()) << "no session from the service:" << e.what();
        }

        bool up = platformConnected;
        if (!up && session) {
            const QJsonValue assignedIp = session->value(u"assignedIp"_s);
            if (assignedIp.isString())
                up = co_await holdsAddress(assignedIp.toString());
        }
        if (overtaken())
            co_return;
        const VpnPhase phase = state().phase();
        if (!up) {
            // An adopted tunnel that never came up is gone as well.
            if (phase == VpnPhase::Connected || phase == VpnPhase::Connecting)
                setState(VpnState::initial());
            co_return;
        }
        // A tunnel that holds its address but is still trying to shake hands is not connected:
        // it is adopted as connecting, and its connected stage finishes the adoption.
        const VpnPhase adopted = !platformConnected && isConnectingStage(stage)
                                     ? VpnPhase::Connecting
                                     : VpnPhase::Connected;
        if (believed || (phase == adopted && state().config()))
            co_return;

        std::optional<VpnSessionConfig> config;
        if (session)
            config = VpnSessionConfig::fromJson(*session);
        std::optional<VpnLocation> location = config ? config->toLocation() : std::nullopt;
        if (!location)
            location = co_await lastKnownLocation();
        std::optional<QDateTime> since;
        if (adopted == VpnPhase::Connected) {
            if (session) {
                const QJsonValue connectedAt = session->value(u"connectedAt"_s);
                if (connectedAt.isString())
                    since = parseIsoDateTime(connectedAt.toString());
            }
            if (!since)
                since = state().since();
            if (!since)
                since = QDateTime::currentDateTime();
        }
        if (overtaken())
            co_return;
        qCDebug(lcVpn()) << "adopting a running tunnel, stage" << tunnelStageText(stage) << "phase"
                         << int(adopted);
        setState(VpnState(adopted, std::move(location), std::move(config), std::move(since)));
    } catch (const std::exception& e) {
        // Reconciliation is quiet: the state stays as it is, unless it cannot be known at all.
        qCWarning(lcVpn()) << "reconciliation stopped, state kept:" << e.what();
        if (detail::meansNoTunnelService(e) && !overtaken())
            setState(VpnState(VpnPhase::Error, state().location(), std::nullopt, std::nullopt,
                              detail::kServiceUnavailable));
    }
}

QCoro::Task<bool> VpnController::holdsAddress(QString address) {
    const QString wanted = address.section(u'/', 0, 0).trimmed();
    if (wanted.isEmpty())
        co_return false;
    QList<QHostAddress> addresses;
    try {
        addresses = m_options.listAddresses();
    } catch (const std::exception& e) {
        qCWarning(lcVpn()) << "cannot list the network interfaces, taking the address as gone:"
                           << e.what();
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

QCoro::Task<bool> VpnController::stillHolding(QString address) {
    for (int check = 1; check <= kAddressChecks; ++check) {
        if (!co_await holdsAddress(address))
            co_return false;
        if (check < kAddressChecks)
            co_await QCoro::sleepFor(m_options.addressRecheck);
    }
    co_return true;
}

QCoro::Task<void> VpnController::reclaimAndStop(VpnSessionConfig config) {
    // Starting through this controller takes the tunnel service over; the stop then removes it
    // together with the address it left behind.
    try {
        const WgKeyPair keys = co_await WgKeys::ensure(store());
        co_await startTunnel(config, keys.privateKey);
    } catch (const std::exception& e) {
        // The stop below still runs; the disconnect goes on either way.
        qCWarning(lcVpn()) << "taking over the stale tunnel failed:" << e.what();
    }
    co_await stopTunnelQuietly();
}

QCoro::Task<void> VpnController::stopTunnelQuietly() {
    try {
        co_await plugin().stop();
    } catch (const std::exception& e) {
        // A stop is quiet: what is left is found by the address check and the next reconciliation.
        qCWarning(lcVpn()) << "tunnel stop failed:" << e.what();
    }
}

QCoro::Task<std::optional<VpnState>>
VpnController::stopTunnelForDisconnect(std::optional<VpnLocation> location,
                                       std::optional<VpnSessionConfig> config,
                                       std::optional<QDateTime> since) {
    std::optional<QString> code;
    try {
        co_await plugin().stop();
        co_return std::nullopt;
    } catch (const std::exception& e) {
        qCWarning(lcVpn()) << "tunnel stop failed:" << e.what();
        if (detail::meansNoTunnelService(e)) {
            code = detail::kServiceUnavailable;
        } else {
            const auto* refused = dynamic_cast<const platform::PlatformError*>(&e);
            const bool permission =
                refused &&
                (refused->code() + u' ' + refused->message()).toLower().contains(u"permission"_s);
            code = permission ? u"vpn_permission_denied"_s : u"tunnel_failed"_s;
        }
    }
    // A stop that failed may still have ended the tunnel; only one that is gone frees its
    // session. One that runs on is shown as it runs; one nobody can ask about, as the error.
    std::optional<TunnelStage> stage;
    try {
        stage = co_await plugin().stageQuery();
    } catch (const std::exception& e) {
        qCDebug(lcVpn()) << "no stage after the failed stop:" << e.what();
    }
    if (stage == TunnelStage::Disconnected)
        co_return std::nullopt;
    if (stage == TunnelStage::Connected)
        co_return VpnState(VpnPhase::Connected, std::move(location), std::move(config),
                           since ? since : QDateTime::currentDateTime());
    if (stage && isConnectingStage(*stage))
        co_return VpnState(VpnPhase::Connecting, std::move(location));
    co_return VpnState(VpnPhase::Error, std::move(location), std::nullopt, std::nullopt, code);
}

QCoro::Task<std::optional<VpnLocation>> VpnController::lastKnownLocation() {
    try {
        const std::optional<QJsonObject> stored = co_await store().lastLocation();
        if (stored)
            co_return VpnLocation::fromJson(*stored);
    } catch (const std::exception& e) {
        // Without it the adopted tunnel has no location.
        qCWarning(lcVpn()) << "cannot read the last location:" << e.what();
    }
    co_return std::nullopt;
}

} // namespace tolvane

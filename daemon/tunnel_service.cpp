#include "tunnel_service.h"

#include "daemon_protocol.h"

#include "tolvane/platform/log.h"
#include "tolvane/platform/platform_error.h"

#include <QPointer>

#include <optional>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using tolvane::platform::PlatformError;

namespace tolvane::daemon {

namespace {

namespace protocol = wg::daemon;

// A polkit agent may be showing a password prompt: give the user time to answer it.
constexpr auto kAuthorizationTimeout = 5min;

// The tunnel component's codes that have an error of their own on the bus.
QString errorNameFor(const QString& code) {
    if (code == u"invalid_config"_s)
        return protocol::kErrorInvalidConfig;
    if (code == u"interface_in_use"_s)
        return protocol::kErrorInterfaceInUse;
    return protocol::kErrorFailed;
}

} // namespace

TunnelService::TunnelService(platform::WireGuardTunnel& tunnel, QDBusConnection bus,
                             Authorizer authorize, QObject* parent)
    : QObject(parent)
    , m_tunnel(tunnel)
    , m_bus(std::move(bus))
    , m_authorize(std::move(authorize)) {
    connect(&m_tunnel, &platform::WireGuardTunnel::stageChanged, this,
            &TunnelService::StageChanged);
}

TunnelService::Authorizer TunnelService::polkit(QDBusConnection bus) {
    return [bus](QString caller, bool interactive) {
        return checkAuthorization(bus, std::move(caller), protocol::kControlAction, interactive,
                                  kAuthorizationTimeout);
    };
}

void TunnelService::Start(const QString& serverAddress, const QString& configuration) {
    setDelayedReply(true);
    start(message(), serverAddress, configuration);
}

void TunnelService::Stop() {
    setDelayedReply(true);
    stop(message());
}

QString TunnelService::Stage() {
    setDelayedReply(true);
    stage(message());
    return {};
}

bool TunnelService::Traffic(qulonglong&, qulonglong&) {
    setDelayedReply(true);
    traffic(message());
    return false;
}

void TunnelService::replyError(const QDBusMessage& request, const QString& name,
                               const QString& text) {
    m_bus.send(request.createErrorReply(name, text));
}

QCoro::Task<bool> TunnelService::authorized(const QDBusMessage& request, const char* operation) {
    QPointer<TunnelService> self(this);
    const QString caller = request.service();
    const Authorization answer =
        co_await m_authorize(caller, request.isInteractiveAuthorizationAllowed());
    if (!self)
        co_return false;
    if (answer == Authorization::Granted) {
        qCInfo(lcDaemon()) << operation << "for" << caller;
        co_return true;
    }
    const QString text = answer == Authorization::Refused
                             ? u"not authorised to control the TolvaneVPN tunnel"_s
                             : u"the authorisation service did not answer"_s;
    replyError(request, protocol::kErrorNotAuthorized, text);
    co_return false;
}

QCoro::Task<void> TunnelService::start(QDBusMessage request, QString serverAddress,
                                       QString configuration) {
    // Cheap checks first, so that a flood of junk never reaches polkit or the parser.
    if (configuration.toUtf8().size() > protocol::kMaxConfigBytes ||
        serverAddress.toUtf8().size() > protocol::kMaxServerAddressBytes) {
        replyError(request, protocol::kErrorInvalidConfig,
                   u"the configuration is larger than %1 bytes"_s.arg(protocol::kMaxConfigBytes));
        co_return;
    }
    QPointer<TunnelService> self(this);
    if (!co_await authorized(request, "start"))
        co_return;
    std::optional<PlatformError> failure;
    try {
        co_await m_tunnel.start(std::move(serverAddress), std::move(configuration), QString());
    } catch (const PlatformError& error) {
        failure = error;
    } catch (const std::exception& error) {
        failure = PlatformError(u"tunnel_start_failed"_s, QString::fromUtf8(error.what()));
    }
    if (!self)
        co_return;
    if (!failure) {
        m_bus.send(request.createReply());
        co_return;
    }
    // The component's texts name lines and keys, never a value of the configuration.
    qCInfo(lcDaemon()) << "start failed:" << failure->code() << failure->message();
    replyError(request, errorNameFor(failure->code()),
               failure->code() + u": "_s + failure->message());
}

QCoro::Task<void> TunnelService::stop(QDBusMessage request) {
    QPointer<TunnelService> self(this);
    if (!co_await authorized(request, "stop"))
        co_return;
    std::optional<QString> failure;
    try {
        co_await m_tunnel.stop();
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    if (failure) {
        qCWarning(lcDaemon()) << "stop failed:" << *failure;
        replyError(request, protocol::kErrorFailed, u"tunnel_stop_failed: "_s + *failure);
        co_return;
    }
    m_bus.send(request.createReply());
}

QCoro::Task<void> TunnelService::stage(QDBusMessage request) {
    QPointer<TunnelService> self(this);
    QString stage;
    std::optional<QString> failure;
    try {
        stage = co_await m_tunnel.stageQuery();
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    if (failure) {
        replyError(request, protocol::kErrorFailed, u"stage_failed: "_s + *failure);
        co_return;
    }
    m_bus.send(request.createReply(stage));
}

QCoro::Task<void> TunnelService::traffic(QDBusMessage request) {
    QPointer<TunnelService> self(this);
    std::optional<platform::TrafficCounters> counters;
    std::optional<QString> failure;
    try {
        counters = co_await m_tunnel.trafficCounters();
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    if (failure) {
        replyError(request, protocol::kErrorFailed, u"traffic_failed: "_s + *failure);
        co_return;
    }
    const platform::TrafficCounters totals = counters.value_or(platform::TrafficCounters{});
    m_bus.send(request.createReply(
        QVariantList{counters.has_value(), qulonglong(totals.received), qulonglong(totals.sent)}));
}

} // namespace tolvane::daemon

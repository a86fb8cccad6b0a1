#include "daemon_tunnel.h"

#include "daemon_protocol.h"

#include "tolvane/platform/log.h"
#include "tolvane/platform/platform_error.h"

#include <QCoroDBus>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QPointer>
#include <QRegularExpression>

using namespace Qt::StringLiterals;
using tolvane::platform::PlatformError;

namespace tolvane::wg {

namespace {

namespace protocol = daemon;

const QString kBusService = u"org.freedesktop.DBus"_s;
const QString kBusPath = u"/org/freedesktop/DBus"_s;
const QString kBusInterface = u"org.freedesktop.DBus"_s;

PlatformError unavailable(const QString& detail) {
    qCDebug(lcTunnel()) << "tunnel service unavailable:" << detail;
    return PlatformError(protocol::kServiceUnavailable,
                         u"the TolvaneVPN service is not running or not installed"_s);
}

bool meansNoService(const QString& errorName) {
    static const QStringList names{
        u"org.freedesktop.DBus.Error.ServiceUnknown"_s,
        u"org.freedesktop.DBus.Error.NameHasNoOwner"_s,
        u"org.freedesktop.DBus.Error.Disconnected"_s,
        u"org.freedesktop.DBus.Error.NoServer"_s,
    };
    return names.contains(errorName) ||
           errorName.startsWith(u"org.freedesktop.DBus.Error.Spawn."_s);
}

// The service's errors back into the codes the in-process component gives. Its texts begin
// with the component's code: "interface_in_use: an interface named …".
PlatformError toPlatformError(const QDBusMessage& reply) {
    const QString name = reply.errorName();
    if (meansNoService(name))
        return unavailable(name);
    static const QRegularExpression coded(u"^([a-z_]{1,40}): (.*)$"_s,
                                          QRegularExpression::DotMatchesEverythingOption);
    const auto match = coded.match(reply.errorMessage());
    const QString code = match.hasMatch() ? match.captured(1) : QString();
    const QString text = match.hasMatch() ? match.captured(2) : reply.errorMessage();
    if (name == protocol::kErrorNotAuthorized)
        return PlatformError(u"permission_denied"_s, text);
    if (name == protocol::kErrorInvalidConfig)
        return PlatformError(u"invalid_config"_s, text);
    if (name == protocol::kErrorInterfaceInUse)
        return PlatformError(u"interface_in_use"_s, text);
    if (name == protocol::kErrorFailed)
        return PlatformError(code.isEmpty() ? u"tunnel_start_failed"_s : code, text);
    if (name == u"org.freedesktop.DBus.Error.NoReply"_s ||
        name == u"org.freedesktop.DBus.Error.Timeout"_s)
        return PlatformError(u"tunnel_start_failed"_s,
                             u"the TolvaneVPN service did not answer in time"_s);
    // Another service under our name, or one of another version.
    return PlatformError(u"tunnel_start_failed"_s, u"the tunnel service answered "_s + name);
}

} // namespace

DaemonWireGuardTunnel::DaemonWireGuardTunnel(QObject* parent)
    : DaemonWireGuardTunnel(Options{}, parent) {}

DaemonWireGuardTunnel::DaemonWireGuardTunnel(Options options, QObject* parent)
    : platform::WireGuardTunnel(parent)
    , m_options(std::move(options))
    , m_connectionName(u"tolvane-tunnel-%1"_s.arg(quintptr(this), 0, 16)) {}

DaemonWireGuardTunnel::~DaemonWireGuardTunnel() {
    m_watcher.reset();
    if (m_bus)
        QDBusConnection::disconnectFromBus(m_connectionName);
}

bool DaemonWireGuardTunnel::ensureBus() {
    if (m_bus && m_bus->isConnected())
        return true;
    if (m_bus) {
        // The bus went away (a restart of the machine's bus); a later call connects anew.
        m_watcher.reset();
        m_following = false;
        QDBusConnection::disconnectFromBus(m_connectionName);
        m_bus.reset();
    }
    QDBusConnection bus =
        m_options.busAddress.isEmpty()
            ? QDBusConnection::connectToBus(QDBusConnection::SystemBus, m_connectionName)
            : QDBusConnection::connectToBus(m_options.busAddress, m_connectionName);
    if (!bus.isConnected()) {
        QDBusConnection::disconnectFromBus(m_connectionName);
        return false;
    }
    m_bus = bus;
    m_owner.clear();
    return true;
}

QCoro::Task<void> DaemonWireGuardTunnel::initialize(QString, QString) {
    // The interface and everything else are the service's own settings.
    if (!ensureBus() || m_following)
        co_return;
    m_watcher = std::make_unique<QDBusServiceWatcher>(protocol::kServiceName, *m_bus,
                                                      QDBusServiceWatcher::WatchForOwnerChange);
    connect(m_watcher.get(), &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) {
                onOwnerChanged(newOwner);
            });
    m_bus->connect(protocol::kServiceName, protocol::kObjectPath, protocol::kInterface,
                   u"StageChanged"_s, this, SLOT(onStageSignal(QString, QDBusMessage)));
    m_following = true;
    // A running service is checked now, so that its stage events count from here on; one that
    // is not running is checked when it appears.
    try {
        co_await trustedOwner(false);
    } catch (const PlatformError& error) {
        qCDebug(lcTunnel()) << "no tunnel service yet:" << error.code();
    }
}

void DaemonWireGuardTunnel::onStageSignal(const QString& stage, const QDBusMessage& message) {
    // Only the owner checked to be root speaks for the tunnel.
    if (m_owner.isEmpty() || message.service() != m_owner)
        return;
    Q_EMIT stageChanged(stage);
}

void DaemonWireGuardTunnel::onOwnerChanged(const QString& newOwner) {
    m_owner.clear();
    if (newOwner.isEmpty()) {
        qCInfo(lcTunnel()) << "the tunnel service went away";
        return;
    }
    announceReturn();
}

QCoro::Task<void> DaemonWireGuardTunnel::announceReturn() {
    // A service that comes back (a restart, an update) has adopted whatever tunnel runs: its
    // stage goes out once, also when it is the one last reported, so that the shown state is
    // made from what runs now.
    QPointer<DaemonWireGuardTunnel> self(this);
    try {
        const QString stage = co_await stageQuery();
        if (self)
            Q_EMIT stageChanged(stage);
    } catch (const PlatformError& error) {
        qCInfo(lcTunnel()) << "the tunnel service is back but gives no stage:" << error.code();
    }
}

QCoro::Task<QString> DaemonWireGuardTunnel::trustedOwner(bool activate) {
    if (!ensureBus())
        throw unavailable(u"no system bus"_s);
    if (!m_owner.isEmpty())
        co_return m_owner;
    QDBusConnection bus = *m_bus;
    const auto ask = [&](const QString& method, const QVariantList& arguments) {
        QDBusMessage message =
            QDBusMessage::createMethodCall(kBusService, kBusPath, kBusInterface, method);
        message.setArguments(arguments);
        return bus.asyncCall(message, int(m_options.queryTimeout.count()));
    };
    const QVariantList ownerArguments{protocol::kServiceName};
    QDBusMessage owner = co_await ask(u"GetNameOwner"_s, ownerArguments);
    if (owner.type() == QDBusMessage::ErrorMessage && !activate)
        throw unavailable(owner.errorName());
    if (owner.type() == QDBusMessage::ErrorMessage) {
        // Not running: the bus starts it when it is installed (systemd, or an activation file).
        const QVariantList startArguments{protocol::kServiceName, 0u};
        const QDBusMessage started = co_await ask(u"StartServiceByName"_s, startArguments);
        if (started.type() == QDBusMessage::ErrorMessage)
            throw unavailable(started.errorName());
        owner = co_await ask(u"GetNameOwner"_s, ownerArguments);
        if (owner.type() == QDBusMessage::ErrorMessage)
            throw unavailable(owner.errorName());
    }
    const QString unique = owner.arguments().value(0).toString();
    const QVariantList userArguments{unique};
    const QDBusMessage user = co_await ask(u"GetConnectionUnixUser"_s, userArguments);
    if (user.type() == QDBusMessage::ErrorMessage)
        throw unavailable(user.errorName());
    const uint uid = user.arguments().value(0).toUInt();
    if (uid != m_options.serviceUid) {
        // Whoever holds the name is not the service: nothing, a key least of all, goes there.
        qCWarning(lcTunnel()) << protocol::kServiceName << "is held by uid" << uid << "instead of"
                              << m_options.serviceUid << "; not using it";
        throw PlatformError(u"service_untrusted"_s,
                            u"the tunnel service's bus name is held by another user"_s);
    }
    m_owner = unique;
    co_return unique;
}

QCoro::Task<QDBusMessage> DaemonWireGuardTunnel::call(QString method, QVariantList arguments,
                                                      bool control) {
    // To the unique name just checked: a name taken over meanwhile cannot receive it.
    const QString owner = co_await trustedOwner(true);
    QDBusMessage message =
        QDBusMessage::createMethodCall(owner, protocol::kObjectPath, protocol::kInterface, method);
    message.setArguments(arguments);
    message.setInteractiveAuthorizationAllowed(control);
    const auto timeout = control ? m_options.controlTimeout : m_options.queryTimeout;
    QDBusMessage reply = co_await m_bus->asyncCall(message, int(timeout.count()));
    if (reply.type() == QDBusMessage::ErrorMessage) {
        if (meansNoService(reply.errorName()))
            m_owner.clear();
        throw toPlatformError(reply);
    }
    co_return reply;
}

QCoro::Task<void> DaemonWireGuardTunnel::start(QString serverAddress, QString wgQuickConfig,
                                               QString) {
    // Arguments go into a local first: GCC 12 miscompiles a braced list inside co_await.
    const QVariantList arguments{serverAddress, wgQuickConfig};
    co_await call(u"Start"_s, arguments, true);
}

QCoro::Task<void> DaemonWireGuardTunnel::stop() {
    co_await call(u"Stop"_s, QVariantList(), true);
}

QCoro::Task<QString> DaemonWireGuardTunnel::stageQuery() {
    const QDBusMessage reply = co_await call(u"Stage"_s, QVariantList(), false);
    co_return reply.arguments().value(0).toString();
}

QCoro::Task<std::optional<platform::TrafficCounters>> DaemonWireGuardTunnel::trafficCounters() {
    const QDBusMessage reply = co_await call(u"Traffic"_s, QVariantList(), false);
    const QVariantList values = reply.arguments();
    if (values.size() != 3 || !values.at(0).toBool())
        co_return std::nullopt;
    co_return platform::TrafficCounters{values.at(1).toULongLong(), values.at(2).toULongLong()};
}

} // namespace tolvane::wg

#pragma once

// The tunnel service's object on the system bus: the tunnel facility's operations for callers
// that cannot run the tunnel themselves. Start and Stop need polkit's consent; Stage and
// Traffic answer anyone. Nothing a caller sends chooses a name, a path or a table: those are
// the service's own settings, given to the tunnel component it hosts.

#include "polkit_authority.h"

#include "tolvane/platform/wireguard_tunnel.h"

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

namespace tolvane::daemon {

class TunnelService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.tolvanevpn.Daemon")
public:
    // Whether `caller` (a unique bus name) may start and stop the tunnel; `interactive` when
    // its message allows polkit to ask the user.
    using Authorizer = std::function<QCoro::Task<Authorization>(QString caller, bool interactive)>;

    // `tunnel` is initialised already and outlives this object.
    TunnelService(platform::WireGuardTunnel& tunnel, QDBusConnection bus, Authorizer authorize,
                  QObject* parent = nullptr);

    // The authorizer that asks polkit on `bus` for the control action.
    static Authorizer polkit(QDBusConnection bus);

public Q_SLOTS:
    Q_SCRIPTABLE void Start(const QString& serverAddress, const QString& configuration);
    Q_SCRIPTABLE void Stop();
    Q_SCRIPTABLE QString Stage();
    // Whether a tunnel exists, and its byte totals.
    Q_SCRIPTABLE bool Traffic(qulonglong& received, qulonglong& sent);

Q_SIGNALS:
    Q_SCRIPTABLE void StageChanged(const QString& stage);

private:
    QCoro::Task<void> start(QDBusMessage request, QString serverAddress, QString configuration);
    QCoro::Task<void> stop(QDBusMessage request);
    QCoro::Task<void> stage(QDBusMessage request);
    QCoro::Task<void> traffic(QDBusMessage request);
    // False when refused, after the error reply has been sent.
    QCoro::Task<bool> authorized(const QDBusMessage& request, const char* operation);
    void replyError(const QDBusMessage& request, const QString& name, const QString& text);

    platform::WireGuardTunnel& m_tunnel;
    QDBusConnection m_bus;
    Authorizer m_authorize;
};

} // namespace tolvane::daemon

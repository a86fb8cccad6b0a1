#include "service_probe.h"

#include <QCoro/QCoroSignal>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>

using namespace Qt::StringLiterals;

namespace tolvane::plugins {

// Reads a property of the Secret Service rather than pinging it: a ping may be answered by the
// daemon's D-Bus library while the daemon itself is stuck. Reading it never prompts, and it
// starts the service when the bus activates it on demand, as the keychain's own calls would.
QCoro::Task<bool> keychainServiceAnswers(std::chrono::milliseconds timeout) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return true;
    QDBusMessage call =
        QDBusMessage::createMethodCall(u"org.freedesktop.secrets"_s, u"/org/freedesktop/secrets"_s,
                                       u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
    call << u"org.freedesktop.Secret.Service"_s << u"Collections"_s;
    QDBusPendingCallWatcher watcher(bus.asyncCall(call, int(timeout.count())));
    if (!watcher.isFinished())
        co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    if (!watcher.isError())
        co_return true;
    switch (watcher.error().type()) {
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
        co_return false;
    default:
        co_return true;
    }
}

} // namespace tolvane::plugins

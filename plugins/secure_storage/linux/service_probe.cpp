#include "service_probe.h"

#include <QCoro/QCoroSignal>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>

#include <algorithm>
#include <optional>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tolvane::plugins {

namespace {

// How long QtKeychain itself waits for a Plasma session's wallet before it turns to the Secret
// Service instead.
constexpr std::chrono::milliseconds kWalletChoiceWait = 500ms;

// The desktop session as QtKeychain tells them apart on Linux (its detection, after Chromium's):
// first XDG_CURRENT_DESKTOP, then DESKTOP_SESSION, then the variables a KDE or GNOME session sets.
enum class Session { kde4, plasma5, plasma6, other };

Session kdeVersion() {
    const QByteArray version = qgetenv("KDE_SESSION_VERSION");
    if (version == "6")
        return Session::plasma6;
    if (version == "5")
        return Session::plasma5;
    if (version == "4")
        return Session::kde4;
    return Session::other;
}

Session session() {
    const QByteArray current = qgetenv("XDG_CURRENT_DESKTOP");
    if (current == "KDE")
        return kdeVersion();
    if (current == "GNOME" || current == "Unity" || current == "XFCE")
        return Session::other;
    const QByteArray desktopSession = qgetenv("DESKTOP_SESSION");
    if (desktopSession == "kde")
        return kdeVersion();
    if (desktopSession == "kde4")
        return Session::kde4;
    if (desktopSession == "gnome" || desktopSession.contains("xfce") || desktopSession == "xubuntu")
        return Session::other;
    if (!qgetenv("GNOME_DESKTOP_SESSION_ID").isEmpty())
        return Session::other;
    if (!qgetenv("KDE_FULL_SESSION").isEmpty())
        return kdeVersion();
    return Session::other;
}

struct Service {
    QString name;
    QString path;
};

// The wallet daemon QtKeychain talks to in that session, if any.
std::optional<Service> walletOf(Session s) {
    switch (s) {
    case Session::kde4:
        return Service{u"org.kde.kwalletd"_s, u"/modules/kwalletd"_s};
    case Session::plasma5:
        return Service{u"org.kde.kwalletd5"_s, u"/modules/kwalletd5"_s};
    case Session::plasma6:
#if TOLVANE_QTKEYCHAIN_KNOWS_KWALLET6
        return Service{u"org.kde.kwalletd6"_s, u"/modules/kwalletd6"_s};
#else
        // This QtKeychain does not know the session's version: it takes the Secret Service.
        return std::nullopt;
#endif
    case Session::other:
        break;
    }
    return std::nullopt;
}

enum class Outcome { answered, refused, silent };

QCoro::Task<Outcome> ask(QDBusConnection bus, QDBusMessage call,
                         std::chrono::milliseconds timeout) {
    QDBusPendingCallWatcher watcher(bus.asyncCall(call, int(timeout.count())));
    if (!watcher.isFinished())
        co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    if (!watcher.isError())
        co_return Outcome::answered;
    switch (watcher.error().type()) {
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
        co_return Outcome::silent;
    default:
        co_return Outcome::refused;
    }
}

// The name of the network wallet: the call QtKeychain itself makes first. It never prompts.
QCoro::Task<Outcome> askWallet(QDBusConnection bus, Service wallet,
                               std::chrono::milliseconds timeout) {
    const QDBusMessage call = QDBusMessage::createMethodCall(
        wallet.name, wallet.path, u"org.kde.KWallet"_s, u"networkWallet"_s);
    co_return co_await ask(bus, call, timeout);
}

// Reads a property of the Secret Service rather than pinging it: a ping may be answered by the
// daemon's D-Bus library while the daemon itself is stuck. Reading it never prompts, and it
// starts the service when the bus activates it on demand, as the keychain's own calls would.
QCoro::Task<Outcome> askSecretService(QDBusConnection bus, std::chrono::milliseconds timeout) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(u"org.freedesktop.secrets"_s, u"/org/freedesktop/secrets"_s,
                                       u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
    call << u"org.freedesktop.Secret.Service"_s << u"Collections"_s;
    co_return co_await ask(bus, call, timeout);
}

} // namespace

// Asks the service QtKeychain will use, chosen as QtKeychain chooses it: in a KDE 4 session its
// wallet whatever it answers; in a Plasma session its wallet when that answers within
// QtKeychain's own wait, otherwise the Secret Service; elsewhere the Secret Service.
QCoro::Task<bool> keychainServiceAnswers(std::chrono::milliseconds timeout) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return true;
    const Session desktop = session();
    if (const std::optional<Service> wallet = walletOf(desktop)) {
        if (desktop == Session::kde4)
            co_return co_await askWallet(bus, *wallet, timeout) != Outcome::silent;
        if (co_await askWallet(bus, *wallet, std::min(timeout, kWalletChoiceWait)) ==
            Outcome::answered)
            co_return true;
    }
    co_return co_await askSecretService(bus, timeout) != Outcome::silent;
}

} // namespace tolvane::plugins

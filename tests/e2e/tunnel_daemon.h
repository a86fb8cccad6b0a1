#pragma once

// The tunnel service as a desktop runs it, without systemd: a private system bus with polkitd
// (support/private_system_bus.h) carrying the service's own bus policy and polkit action, and
// tolvanevpn-daemon as root inside the lab's client namespace, owning the lab's tunnel
// interface. Callers run as an unprivileged user through asUser(). stop() ends the daemon, the
// destructor the bus daemons too, each by its id; the tunnel itself is the lab's to remove.
//
//   TunnelDaemon daemon(TOLVANE_DAEMON_PATH, TOLVANE_DAEMON_DATA);
//   QVERIFY2(daemon.startBus(TunnelDaemon::allowUser(u"nobody"_s)), ...);
//   QVERIFY2(daemon.start(lab), ...);
//   env.insert("DBUS_SYSTEM_BUS_ADDRESS", daemon.busAddress());
//   run(TunnelDaemon::asUser(u"nobody"_s) + QStringList{cli, "connect"});

#include "netns_lab.h"

#include "support/private_system_bus.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

#include <sys/types.h>

namespace tolvane::test {

class TunnelDaemon {
public:
    // `program` is tolvanevpn-daemon; `dataDir` holds its generated bus policy and polkit action;
    // the bus keeps its files in a new folder of `busParent` (default: the temporary folder).
    TunnelDaemon(QString program, QString dataDir, const QString& busParent = {});
    ~TunnelDaemon();
    TunnelDaemon(const TunnelDaemon&) = delete;
    TunnelDaemon& operator=(const TunnelDaemon&) = delete;

    // polkit rules that let `user` start and stop the tunnel.
    static QByteArray allowUser(const QString& user);
    // setpriv's prefix that runs a command as `user` with that user's group and no others.
    static QStringList asUser(const QString& user);
    static bool userIds(const QString& user, uid_t& uid, gid_t& gid);

    bool startBus(const QByteArray& polkitRules);
    // The daemon in the lab's client namespace, for its client interface; waits until it
    // serves. `extraArguments` go after the daemon's usual ones.
    bool start(const NetnsLab& lab, const QStringList& extraArguments = {});
    // Ends the daemon as a crash would (SIGKILL), or as systemd stops it (SIGTERM).
    void kill();
    void terminate();
    void stop();

    QString busAddress() const { return m_bus.address(); }
    PrivateSystemBus& bus() { return m_bus; }
    // What the daemon wrote so far, for failure messages.
    QByteArray output();
    QString error() const { return m_error; }
    qint64 processId() const { return m_daemon ? m_daemon->processId() : 0; }

private:
    bool fail(const QString& why);

    QString m_program;
    QString m_dataDir;
    PrivateSystemBus m_bus;
    std::unique_ptr<QProcess> m_daemon;
    QByteArray m_output;
    QString m_error;
};

} // namespace tolvane::test

#pragma once

// Two network namespaces joined by a veth pair, with a wireguard-go server peer and a TCP
// "pong" service in the server namespace: the place where tunnel tests and the benchmark bring
// a full tunnel up without touching the machine's own network. Names carry a prefix and the
// process id; leftovers of crashed runs with the same prefix are removed first. Everything is
// removed again by cleanup() and by the destructor.
//
//   client namespace  PREFIXc<pid>: veth 10.201.0.2/24 and 2001:db8:77::2/64, the tunnel under
//                     test (PREFIXwc<pid>)
//   server namespace  PREFIXs<pid>: veth 10.201.0.1/24, 10.201.0.53/24 and 2001:db8:77::1/64,
//                     wireguard peer PREFIXws<pid> 10.77.0.1/24 on port 51820, and 10.99.0.1/32
//                     reachable only through it. On every address: "pong" on TCP 7777 and
//                     853, and a resolver on UDP 53 that answers anything.

#include "support/process.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace tolvane::test {

// A whole file, or nothing when it cannot be read (a resolver file that is not there yet).
inline QByteArray fileContents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class NetnsLab {
public:
    static inline const QString serverTunnelAddress = QStringLiteral("10.77.0.1");
    static inline const QString clientTunnelAddress = QStringLiteral("10.77.0.2");
    static inline const QString serverVethAddress = QStringLiteral("10.201.0.1");
    static inline const QString insideOnlyAddress = QStringLiteral("10.99.0.1");
    // Outside the tunnel: the server side of the veth pair over IPv6, and another resolver.
    static inline const QString serverVethAddress6 = QStringLiteral("2001:db8:77::1");
    static inline const QString outsideResolver = QStringLiteral("10.201.0.53");
    static constexpr int servicePort = 7777;
    static constexpr int wireguardPort = 51820;
    static inline const QString serverHostName = QStringLiteral("tolvane-e2e-server.test");
    static inline const QByteArray originalResolvConf =
        QByteArrayLiteral("# namespace resolver of the tunnel test\nnameserver 192.0.2.53\n");

    // `probe` is the tolvane_tunnel_probe program; `prefix` 2 or 3 letters.
    NetnsLab(QString prefix, QString probe);
    ~NetnsLab();
    NetnsLab(const NetnsLab&) = delete;
    NetnsLab& operator=(const NetnsLab&) = delete;

    // Empty on success, else what failed. Removes the leftovers of dead runs first.
    QString setUp();
    // Namespaces, sockets and tunnel state of earlier runs with this prefix whose process is
    // gone, and what still runs in those namespaces.
    static void removeLeftovers(const QString& prefix);
    void cleanup();
    // What of this lab is still there: namespaces, resolver folders, sockets, the tunnel's notes
    // and backups. Empty after cleanup().
    QStringList traces() const;
    // Where the tunnel component keeps its notes (/run) and backups (/var/lib).
    static QStringList tunnelStateDirs();

    QString clientNs() const { return m_prefix + u'c' + m_id; }
    QString serverNs() const { return m_prefix + u's' + m_id; }
    QString clientInterface() const { return m_prefix + QStringLiteral("wc") + m_id; }
    QString serverInterface() const { return m_prefix + QStringLiteral("ws") + m_id; }
    QString resolvConfPath() const {
        return QStringLiteral("/etc/netns/") + clientNs() + QStringLiteral("/resolv.conf");
    }
    QString probe() const { return m_probe; }
    const QString& serverPublicKey() const { return m_serverPublic; }
    const QString& clientPrivateKey() const { return m_clientPrivate; }

    // The configuration text as the tunnel controller renders it.
    QString clientConfig(bool withDns = true) const;
    // `ip netns exec NS program args...`
    CommandResult inClient(const QStringList& command, const QByteArray& input = {},
                           int timeoutMs = 15000) const;
    CommandResult inServer(const QStringList& command, const QByteArray& input = {}) const;
    // A process started in the client namespace, ended and reaped by cleanup().
    QProcess* startInClient(const QStringList& command, const QProcessEnvironment& environment);
    QProcessEnvironment clientEnvironment() const;

private:
    QString m_prefix;
    QString m_probe;
    QString m_id;
    QString m_serverPublic;
    QString m_clientPrivate;
    QString m_clientPublic;
    std::vector<std::unique_ptr<QProcess>> m_processes;
    bool m_cleaned = true;
};

} // namespace tolvane::test

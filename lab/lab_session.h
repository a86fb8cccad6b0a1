#pragma once

// The lab of `tolvane-lab up`: the network namespaces of the end-to-end tests with the
// development service as a real WireGuard server in the server namespace, the probe addresses
// 1.1.1.1 and 8.8.8.8 answered there, and locations whose ping addresses answer. Nothing is
// added outside the namespaces except their resolver files under /etc/netns, the record in
// the state directory and the client's home there; stop() removes all of it.

#include "netns_lab.h"
#include "tunnel_daemon.h"

#include <QObject>
#include <QProcess>
#include <QString>

#include <memory>

namespace tolvane::lab {

class LabSession : public QObject {
    Q_OBJECT
public:
    // `user`: who may connect through the tunnel service the lab then runs; empty: clients run
    // as root, with the tunnel in their own process.
    LabSession(QString stateDir, QString prefix, QString user = {});
    ~LabSession() override;

    // The shared folders (/run/tolvane-lab) that runs with this prefix left when they were killed.
    static void removeDeadShares(const QString& prefix);

    // Empty on success, else what failed (the caller then calls stop()).
    QString start();
    void stop();

Q_SIGNALS:
    // The development service ended on its own; the lab is of no use any more.
    void serviceEnded();

private:
    QString addProbeAddresses();
    QString writeLocations(const QString& path) const;
    QString startService(const QString& locations);
    QString startTunnelService();
    QString shareCaFile();
    void readServiceOutput();
    void endClients();
    QString serviceInterface() const;

    QString m_stateDir;
    QString m_prefix;
    QString m_user;
    qint64 m_owner;
    test::NetnsLab m_lab;
    std::unique_ptr<QProcess> m_answering; // port 443 at the probe addresses
    std::unique_ptr<QProcess> m_service;
    std::unique_ptr<test::TunnelDaemon> m_daemon;
    // What the lab's user reads (the service's CA), a home for a user without one, the system
    // bus: /run/tolvane-lab/PREFIX<pid>, so that the next run finds it if this one is killed.
    QString m_shared;
    QString m_baseUrl;
    QString m_caFile;
    bool m_stopping = false;
};

} // namespace tolvane::lab

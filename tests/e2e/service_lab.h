#pragma once

// The lab (netns_lab.h) with the development service as a real WireGuard server in its server
// namespace, and the traffic probe addresses 1.1.1.1 and 8.8.8.8 answering on port 443 there
// only: what the end-to-end tests of the command line, the window and the tray connect through.
// cleanup() and the destructor stop the service and the probe server and remove the lab.
//
//   ServiceLab lab(u"tvk"_s, probe);
//   QVERIFY2(lab.setUp().isEmpty(), ...);
//   ... lab.service().baseUrl, lab.inClientNs(), lab.devList(u"sessions"_s) ...

#include "netns_lab.h"

#include "support/dev_service.h"

#include <QJsonArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace tolvane::test {

class ServiceLab {
public:
    static constexpr int servicePort = 8443;
    static constexpr int serverWireGuardPort = 51830; // the lab's own peer has 51820
    static inline const QString serverTunnelAddress = QStringLiteral("10.66.0.1");

    ServiceLab(const QString& prefix, const QString& probe);
    ~ServiceLab();
    ServiceLab(const ServiceLab&) = delete;
    ServiceLab& operator=(const ServiceLab&) = delete;

    // Empty on success, else what failed. The service offers nl-ams (Amsterdam) and de-fra
    // (Frankfurt), both measured through the lab's pong service, and sg-sin offline.
    QString setUp();
    void cleanup();

    NetnsLab& lab() { return m_lab; }
    const NetnsLab& lab() const { return m_lab; }
    // Set logRequests before setUp() to read the service's request log.
    DevServiceProcess& service() { return m_service; }

    // `ip netns exec CLIENT_NS`, to put before a command.
    QStringList inClientNs() const;
    // Whether the tunnel interface under test exists in the client namespace.
    bool interfacePresent() const;
    // GET /dev/WHAT of the service (sessions, peers): the array under that name.
    QJsonArray devList(const QString& what) const;
    // One TCP exchange with the probe server at `host`:443, from the client namespace.
    bool exchange(const QString& host) const;

private:
    QString m_prefix;
    NetnsLab m_lab;
    QTemporaryDir m_work;
    DevServiceProcess m_service;
    std::unique_ptr<QProcess> m_probeServer;
};

} // namespace tolvane::test

#pragma once

// A loopback port that answers latency probes for as long as a test runs.

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

namespace tolvane::test {

// Accepts every connection and drops it at once. A server that leaves its connections pending
// stops accepting after 30 of them, and every later probe waits out its time limit.
class PingTarget {
public:
    PingTarget() {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                socket->abort();
                socket->deleteLater();
            }
        });
    }

    bool listen() { return m_server.listen(QHostAddress::LocalHost); }
    quint16 serverPort() const { return m_server.serverPort(); }

private:
    QTcpServer m_server;
};

} // namespace tolvane::test

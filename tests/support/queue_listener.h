#pragma once

// A loopback port that completes every TCP handshake but never accepts: the kernel queues the
// connections, so a probe sees them stand while this process spends no descriptor on them.

#include <QFile>
#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace tolvane::test {

class QueueListener {
public:
    QueueListener() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(m_fd, kBacklog) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
    }
    ~QueueListener() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    QueueListener(const QueueListener&) = delete;
    QueueListener& operator=(const QueueListener&) = delete;

    quint16 port() const { return m_port; }

    // Connections it takes before further handshakes stall: closed connections stay queued too.
    static int capacity() {
        QFile file(QStringLiteral("/proc/sys/net/core/somaxconn"));
        bool ok = false;
        const int cap = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt(&ok) : 0;
        return std::min(kBacklog, ok ? cap : 128) + 1;
    }

private:
    static constexpr int kBacklog = 4096;
    int m_fd = -1;
    quint16 m_port = 0;
};

} // namespace tolvane::test

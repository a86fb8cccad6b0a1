#include "support/blackhole_listener.h"

#include <QFile>
#include <QTcpServer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace tolvane::test {

namespace {

constexpr int kQueueBacklog = 4096;

} // namespace

BlackholeListener::BlackholeListener(Stall stall) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const int backlog = stall == Stall::Handshake ? 0 : kQueueBacklog;
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(m_fd, backlog) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    if (stall == Stall::Handshake) {
        // Fill the accept queue with connections nobody accepts. With a backlog of 0 one
        // established connection fills it; the others are a margin.
        for (int i = 0; i < 3; ++i) {
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (c < 0)
                return;
            ::connect(c, reinterpret_cast<sockaddr*>(&address), length);
            m_fillers.push_back(c);
        }
        // The port is ready once the first filler is established (writable).
        pollfd first{m_fillers.front(), POLLOUT, 0};
        if (::poll(&first, 1, 5000) != 1 || (first.revents & (POLLERR | POLLHUP)))
            return;
    }
    m_port = ntohs(address.sin_port);
}

BlackholeListener::~BlackholeListener() {
    for (int c : m_fillers)
        ::close(c);
    if (m_fd >= 0)
        ::close(m_fd);
}

int BlackholeListener::queueCapacity() {
    // The kernel caps the backlog at somaxconn, and queues one more than the backlog.
    QFile file(QStringLiteral("/proc/sys/net/core/somaxconn"));
    bool ok = false;
    const int cap = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt(&ok) : 0;
    return std::min(kQueueBacklog, ok ? cap : 128) + 1;
}

quint16 refusingPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort(); // nothing listens once `probe` is gone
}

} // namespace tolvane::test

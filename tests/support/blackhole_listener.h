#pragma once

// A loopback port that never completes a TCP handshake, for probes that must time out.

#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace tolvane::test {

// A loopback port that never completes a TCP handshake: its accept queue is full, so the kernel
// drops further connection requests and the client waits until its own limit.
class BlackholeListener {
public:
    BlackholeListener() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(m_fd, 0) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        // Fill the accept queue with connections nobody accepts.
        for (int i = 0; i < 3; ++i) {
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ::connect(c, reinterpret_cast<sockaddr*>(&address), length);
            m_fillers.push_back(c);
        }
        // Give the kernel a moment to queue them.
        ::usleep(50 * 1000);
    }
    ~BlackholeListener() {
        for (int c : m_fillers)
            ::close(c);
        if (m_fd >= 0)
            ::close(m_fd);
    }
    BlackholeListener(const BlackholeListener&) = delete;
    BlackholeListener& operator=(const BlackholeListener&) = delete;
    quint16 port() const { return m_port; }

private:
    int m_fd = -1;
    quint16 m_port = 0;
    std::vector<int> m_fillers;
};

} // namespace tolvane::test

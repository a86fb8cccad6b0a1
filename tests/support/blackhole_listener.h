#pragma once

// A loopback port that never answers, for connections that must run into their time limit.

#include <QtGlobal>

#include <vector>

namespace tolvane::test {

class BlackholeListener {
public:
    enum class Stall {
        // The TCP handshake never completes: the accept queue is full, so the kernel drops
        // further connection requests and the client waits until its own limit.
        Handshake,
        // The TCP connection is made (it waits in the accept queue), then nothing is ever read
        // or written: a TLS handshake on it waits for ever.
        AfterConnect,
    };

    explicit BlackholeListener(Stall stall = Stall::Handshake);
    ~BlackholeListener();
    BlackholeListener(const BlackholeListener&) = delete;
    BlackholeListener& operator=(const BlackholeListener&) = delete;

    // 0 when the port could not be set up.
    quint16 port() const { return m_port; }

private:
    int m_fd = -1;
    quint16 m_port = 0;
    std::vector<int> m_fillers;
};

} // namespace tolvane::test

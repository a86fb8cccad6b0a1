#pragma once

// A loopback port that never answers, for connections that must run into their time limit.
// Also the far end for many probes at once: in AfterConnect the kernel queues the connections,
// so this process spends no descriptor on them.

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

    // Connections an AfterConnect listener completes before further handshakes stall: closed
    // connections stay queued too.
    static int queueCapacity();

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

// A loopback port nothing listens on: a connection is refused at once.
quint16 refusingPort();

} // namespace tolvane::test

#include "core/vpn/latency.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <coroutine>
#include <memory>

namespace tolvane {

namespace {

// Waits until the socket connects, fails (a refusal ends the wait at once) or the limit passes.
// Copyable, as the coroutine machinery may copy it; the shared part holds the timer.
class ConnectWait {
public:
    ConnectWait(QTcpSocket& socket, std::chrono::milliseconds limit)
        : m_socket(&socket)
        , m_limit(limit)
        , m_shared(std::make_shared<Shared>()) {}
    bool await_ready() const noexcept {
        return m_socket->state() == QAbstractSocket::ConnectedState ||
               m_socket->state() == QAbstractSocket::UnconnectedState;
    }
    void await_suspend(std::coroutine_handle<> handle) {
        Shared* shared = m_shared.get(); // kept alive by this awaiter while suspended
        QTcpSocket* socket = m_socket;
        auto finish = [shared, socket, handle] {
            if (shared->done)
                return;
            shared->done = true;
            shared->timer.stop();
            QObject::disconnect(socket, nullptr, &shared->timer, nullptr);
            // Resume outside the socket's signal: the coroutine closes the socket next.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
        };
        shared->timer.setSingleShot(true);
        shared->timer.setTimerType(Qt::PreciseTimer); // a coarse timer may give up 5 % early
        QObject::connect(socket, &QTcpSocket::connected, &shared->timer, finish);
        QObject::connect(socket, &QTcpSocket::errorOccurred, &shared->timer, finish);
        QObject::connect(&shared->timer, &QTimer::timeout, &shared->timer, finish);
        shared->timer.start(m_limit);
    }
    bool await_resume() const noexcept {
        return m_socket->state() == QAbstractSocket::ConnectedState;
    }

private:
    struct Shared {
        QTimer timer;
        bool done = false;
    };
    QTcpSocket* m_socket;
    std::chrono::milliseconds m_limit;
    std::shared_ptr<Shared> m_shared;
};

QCoro::Task<std::optional<int>> attempt(QString host, quint16 port,
                                        std::chrono::milliseconds limit) {
    QTcpSocket socket;
    QElapsedTimer clock;
    clock.start();
    socket.connectToHost(host, port);
    const bool connected = co_await ConnectWait(socket, limit);
    const qint64 elapsed = clock.elapsed();
    socket.abort();
    if (!connected)
        co_return std::nullopt;
    co_return static_cast<int>(elapsed);
}

} // namespace

QCoro::Task<std::optional<int>> measureTcpLatency(QString host, quint16 port,
                                                  std::chrono::milliseconds connectTimeout) {
    const std::optional<int> first = co_await attempt(host, port, connectTimeout);
    const std::optional<int> second = co_await attempt(host, port, connectTimeout);
    if (first && second)
        co_return std::min(*first, *second);
    co_return first ? first : second;
}

} // namespace tolvane

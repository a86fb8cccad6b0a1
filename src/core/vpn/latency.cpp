#include "core/vpn/latency.h"

#include "tolvane/platform/descriptor_limit.h"
#include "tolvane/platform/log.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTimer>

#include <QSet>

#include <algorithm>
#include <climits>
#include <coroutine>
#include <deque>
#include <memory>

namespace tolvane {

namespace {

// The socket budget all probes of the process share. Probes queue in the order they ask; the
// budget is worked out again whenever probing starts from idle, as the limit or the number of
// open descriptors may have changed since.
class ProbeGate {
public:
    enum class Place { last, first };

    static ProbeGate& instance() {
        static ProbeGate gate;
        return gate;
    }

    static int socketBudget() {
        const auto limits = platform::descriptorLimits();
        if (!limits)
            return kMaxProbeSockets;
        const qint64 open = qint64(platform::openDescriptorCount().value_or(0));
        const qint64 free = qint64(std::min<quint64>(limits->soft, INT_MAX)) - open;
        return int(std::clamp<qint64>(free - kProbeDescriptorReserve, 1, kMaxProbeSockets));
    }

    class Entry {
    public:
        Entry(ProbeGate& gate, Place place)
            : m_gate(&gate)
            , m_place(place) {}
        bool await_ready() const { return m_gate->tryTake(); }
        void await_suspend(std::coroutine_handle<> handle) {
            if (m_place == Place::first)
                m_gate->m_waiting.push_front(handle);
            else
                m_gate->m_waiting.push_back(handle);
        }
        void await_resume() const noexcept {}

    private:
        ProbeGate* m_gate;
        Place m_place;
    };

    // Resumes once a probe socket may be opened; the caller then holds one place until leave().
    Entry enter(Place place = Place::last) { return Entry(*this, place); }

    void leave() {
        --m_inFlight;
        while (!m_waiting.empty() && m_inFlight < m_capacity) {
            ++m_inFlight;
            m_admitted.push_back(m_waiting.front());
            m_waiting.pop_front();
        }
        // Resumed here rather than through the event loop: with a thousand sockets open, every
        // extra turn of the loop polls them all. A probe that leaves again while resumed only
        // adds to the list, so a chain of quick failures cannot nest.
        if (m_resuming)
            return;
        m_resuming = true;
        while (!m_admitted.empty()) {
            const std::coroutine_handle<> next = m_admitted.front();
            m_admitted.pop_front();
            next.resume();
        }
        m_resuming = false;
    }

    // The caller found no free descriptor although the budget allowed one (something else took
    // it): start nothing new until another probe has closed its socket. False when the caller is
    // the only probe in flight, so waiting would not free anything.
    bool holdBack() {
        if (m_inFlight <= 1)
            return false;
        m_capacity = m_inFlight - 1;
        return true;
    }

    // True the first time in a busy period that this kind of failure is seen: one log line per
    // cause, not one per location.
    bool firstReport(int cause) {
        if (m_reported.contains(cause))
            return false;
        m_reported.insert(cause);
        return true;
    }

private:
    bool tryTake() {
        if (m_inFlight == 0 && m_waiting.empty()) {
            m_capacity = socketBudget();
            m_reported.clear();
        }
        if (!m_waiting.empty() || m_inFlight >= m_capacity)
            return false;
        ++m_inFlight;
        return true;
    }

    int m_capacity = 1;
    int m_inFlight = 0;
    std::deque<std::coroutine_handle<>> m_waiting;
    std::deque<std::coroutine_handle<>> m_admitted;
    bool m_resuming = false;
    QSet<int> m_reported;
};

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

// What the far end answered (or did not): the ordinary outcomes of a probe, not worth a word.
bool isRemoteOutcome(QAbstractSocket::SocketError error) {
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
    case QAbstractSocket::RemoteHostClosedError:
    case QAbstractSocket::HostNotFoundError:
    case QAbstractSocket::SocketTimeoutError:
    case QAbstractSocket::NetworkError:
        return true;
    default:
        return false;
    }
}

struct AttemptResult {
    std::optional<int> ms;
    bool outOfDescriptors = false;
};

QCoro::Task<AttemptResult> attempt(QString host, quint16 port, std::chrono::milliseconds limit) {
    QTcpSocket socket;
    QElapsedTimer clock;
    clock.start();
    socket.connectToHost(host, port);
    const bool connected = co_await ConnectWait(socket, limit);
    const qint64 elapsed = clock.elapsed();
    const QAbstractSocket::SocketError error = socket.error();
    const QString errorText = socket.errorString();
    socket.abort();
    if (connected)
        co_return AttemptResult{int(elapsed), false};
    if (error == QAbstractSocket::SocketResourceError)
        co_return AttemptResult{std::nullopt, true};
    if (error != QAbstractSocket::UnknownSocketError && !isRemoteOutcome(error) &&
        ProbeGate::instance().firstReport(int(error)))
        qCWarning(lcLatency()) << "a probe cannot open a socket:" << errorText;
    co_return AttemptResult{};
}

// One attempt inside the shared socket budget. An attempt that found no free descriptor waits
// for one held by another probe and tries again; it is not one of the two attempts.
QCoro::Task<std::optional<int>> budgetedAttempt(QString host, quint16 port,
                                                std::chrono::milliseconds limit) {
    ProbeGate& gate = ProbeGate::instance();
    co_await gate.enter();
    for (;;) {
        const AttemptResult result = co_await attempt(host, port, limit);
        if (!result.outOfDescriptors) {
            gate.leave();
            co_return result.ms;
        }
        if (!gate.holdBack()) {
            gate.leave();
            if (gate.firstReport(int(QAbstractSocket::SocketResourceError)))
                qCWarning(lcLatency()) << "a probe cannot open a socket: no descriptor is free";
            co_return std::nullopt;
        }
        gate.leave();
        co_await gate.enter(ProbeGate::Place::first);
    }
}

} // namespace

QCoro::Task<std::optional<int>> measureTcpLatency(QString host, quint16 port,
                                                  std::chrono::milliseconds connectTimeout) {
    // Each attempt queues afresh: the quick ones are through while the first slow ones still
    // wait out their limit, which keeps the number of waves at its least.
    const std::optional<int> first = co_await budgetedAttempt(host, port, connectTimeout);
    const std::optional<int> second = co_await budgetedAttempt(host, port, connectTimeout);
    if (first && second)
        co_return std::min(*first, *second);
    co_return first ? first : second;
}

int probeSocketBudget() {
    return ProbeGate::socketBudget();
}

} // namespace tolvane

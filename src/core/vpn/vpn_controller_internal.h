#pragma once

// What the two halves of VpnController (connect and disconnect; reconciliation) share.

#include "tolvane/platform/platform_error.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <optional>
#include <vector>

#include <exception>
#include <string>
#include <utility>

namespace tolvane::detail {

inline const QString kSessionPath = QStringLiteral("/v1/vpn/session");
// The tunnel facility's code, and the controller's error, when no tunnel service answers: the
// tunnel may be up or down, nobody can say.
inline const QString kServiceUnavailable = QStringLiteral("service_unavailable");

// Whether a facility failure says that there is no tunnel service to ask.
inline bool meansNoTunnelService(const std::exception& error) {
    const auto* platformError = dynamic_cast<const platform::PlatformError*>(&error);
    return platformError && platformError->code() == kServiceUnavailable;
}

// A tunnel failure with its error code.
class TunnelException : public std::exception {
public:
    explicit TunnelException(QString code)
        : m_code(std::move(code))
        , m_what(m_code.toStdString()) {}
    const QString& code() const noexcept { return m_code; }
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    QString m_code;
    std::string m_what;
};

// A connect that a disconnect took over: it ends quietly, the disconnect does the rest.
struct ConnectAbandoned {};

// Coroutines sleep here until someone rings (or the time of the last one to come is up). They
// resume from the event loop, never inside the caller that rings.
class Bell : public QObject {
public:
    Bell() {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            const std::vector<std::coroutine_handle<>> waiters = std::exchange(m_waiters, {});
            for (const auto waiter : waiters)
                waiter.resume();
        });
    }

    // Sleeps until rung, or until `timeout` when there is one.
    auto wait(std::optional<std::chrono::milliseconds> timeout) {
        struct Awaiter {
            Bell* bell;
            std::optional<std::chrono::milliseconds> timeout;
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<> waiter) {
                bell->m_waiters.push_back(waiter);
                if (timeout)
                    bell->m_timer.start(*timeout);
            }
            void await_resume() const noexcept {}
        };
        return Awaiter{this, timeout};
    }

    // Wakes the sleeper, if there is one, at the next turn of the event loop.
    void ring() {
        if (!m_waiters.empty())
            m_timer.start(0);
    }

private:
    QTimer m_timer;
    std::vector<std::coroutine_handle<>> m_waiters;
};

// Receives the stage stream, and wakes a connect that waits (`woken`), a disconnect that waits
// for the connect to end (`ended`), or a connect that waits for a disconnect to end (`released`).
class ConnectWaker : public QObject {
public:
    Bell woken;
    Bell ended;
    Bell released;
};

} // namespace tolvane::detail

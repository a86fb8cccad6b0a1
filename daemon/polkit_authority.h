#pragma once

// Asks polkit whether the sender of a bus message may do something, over polkit's own D-Bus
// interface (there is no polkit library for Qt 6).

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QString>

#include <chrono>

namespace tolvane::daemon {

enum class Authorization {
    Granted,
    Refused,     // polkit said no, or a prompt was needed and nobody answered it
    Unavailable, // polkit did not answer
};

// `caller` is the unique bus name of the message's sender; `interactive` lets polkit's agent
// ask the user. Answered asynchronously: other callers are served meanwhile.
QCoro::Task<Authorization> checkAuthorization(QDBusConnection bus, QString caller, QString action,
                                              bool interactive, std::chrono::milliseconds timeout);

} // namespace tolvane::daemon

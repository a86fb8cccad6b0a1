#pragma once

// Runs the event loop until everything posted before the call has been handled: queued calls
// and zero-time timers run in the order they were posted, so a marker posted now runs after
// them. For checks that something queued did not happen.

#include <QObject>
#include <QTest>
#include <QTimer>

namespace tolvane::test {

[[nodiscard]] inline bool processPostedWork(int timeoutMs = 5000) {
    QObject context;
    bool reached = false;
    QTimer::singleShot(0, &context, [&reached] { reached = true; });
    return QTest::qWaitFor([&reached] { return reached; }, timeoutMs);
}

} // namespace tolvane::test

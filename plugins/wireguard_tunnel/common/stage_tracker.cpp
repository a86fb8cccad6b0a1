#include "stage_tracker.h"

#include <utility>

using namespace Qt::StringLiterals;

namespace tolvane::wg {

QString StageTracker::next(const DeviceStatus& status, std::int64_t nowMs) {
    const std::optional<DeviceStatus> previous = std::exchange(m_previous, status);
    if (status.lastHandshakeSec == 0) {
        m_unansweredSinceMs.reset();
        m_failing = false;
        return u"connecting"_s;
    }
    // A handshake stamped now or later (a clock step, a garbled answer) is fresh; the seconds are
    // never multiplied past what the milliseconds can hold.
    const std::int64_t ageMs =
        status.lastHandshakeSec >= nowMs / 1000 ? 0 : nowMs - status.lastHandshakeSec * 1000;
    const bool heard = previous && status.rxBytes > previous->rxBytes;
    if (ageMs <= std::chrono::milliseconds(handshakeLifetime).count() || heard) {
        m_unansweredSinceMs.reset();
        m_failing = false;
        return u"connected"_s;
    }
    // The session has aged out. Sending now means handshake attempts (each data packet waits
    // for one); they fail once nothing has come back for longer than an attempt may take.
    const bool sending = previous && status.txBytes > previous->txBytes;
    if (sending && !m_unansweredSinceMs)
        m_unansweredSinceMs = nowMs;
    if (m_unansweredSinceMs && nowMs - *m_unansweredSinceMs >= handshakeTimeout.count())
        m_failing = true;
    // Failing stays failing until something is heard: the daemon gives up its attempts after a
    // while, which does not make the tunnel work.
    return m_failing ? u"reconnect"_s : u"connected"_s;
}

void StageTracker::reset() {
    m_previous.reset();
    m_unansweredSinceMs.reset();
    m_failing = false;
}

} // namespace tolvane::wg

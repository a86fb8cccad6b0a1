#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

namespace tolvane::wg {

// What the WireGuard device reports, summed over the peers.
struct DeviceStatus {
    std::int64_t lastHandshakeSec = 0; // newest handshake of any peer (Unix time), 0 when none
    std::uint64_t rxBytes = 0;
    std::uint64_t txBytes = 0;
};

// Turns what the daemon reports into a stage. A tunnel counts as connected from its first
// handshake on, also when it is idle and its last handshake has aged out (WireGuard only shakes
// hands when there is something to send). It counts as reconnecting only while handshakes are
// attempted without an answer: the daemon sends and hears nothing back for longer than a
// handshake may take.
class StageTracker {
public:
    // How long a handshake keeps a session alive.
    static constexpr std::chrono::seconds handshakeLifetime{180};
    // How long one handshake attempt waits for its answer before the next.
    static constexpr std::chrono::milliseconds handshakeTimeout{5000};

    // The stage for `status` read at `nowMs` (milliseconds since the epoch).
    QString next(const DeviceStatus& status, std::int64_t nowMs);
    // A new tunnel: nothing learnt from the previous one counts.
    void reset();

private:
    std::optional<DeviceStatus> m_previous;
    // Since when the daemon has been sending without hearing back; none while it hears.
    std::optional<std::int64_t> m_unansweredSinceMs;
    bool m_failing = false;
};

} // namespace tolvane::wg

#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace tolvane {

// The traffic of the current session: bytes received and sent since it started.
struct SessionBytes {
    quint64 received = 0;
    quint64 sent = 0;
    friend bool operator==(const SessionBytes&, const SessionBytes&) = default;
};

// One reading of the tunnel's byte counters (received, sent). `runningTotals` means the counters
// count since the tunnel came up, so a session needs a baseline taken at its start.
struct CounterSample {
    quint64 received = 0;
    quint64 sent = 0;
    bool runningTotals = false;
};

// The session's counts from a sample and the baseline taken when the session started.
SessionBytes sessionBytesFrom(const CounterSample& sample,
                              const std::optional<CounterSample>& baseline);

// Decimal units: "0 B", "999 B", "1.00 KB", "15.3 KB", "250 MB", "5000 TB".
QString formatBytes(double bytes);

} // namespace tolvane

#pragma once

#include "core/vpn/vpn_stats_format.h"
#include "state/container.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace tolvane {

// How often the session's traffic is sampled while connected.
inline constexpr std::chrono::milliseconds kTrafficSampleInterval{5000};

// The tunnel's byte counters as the platform reports them; none when it reports nothing.
// On Linux these are the running totals of the tunnel (received, sent).
class VpnStatsChannel {
public:
    static QCoro::Task<std::optional<CounterSample>> read();
};

// The traffic of the running session, sampled while the tunnel is connected and counted from
// the counters at the moment the session started.
class SessionBytesNotifier : public state::Notifier<SessionBytes> {
public:
    using Reader = std::function<QCoro::Task<std::optional<CounterSample>>()>;

    SessionBytesNotifier();
    SessionBytesNotifier(Reader reader, std::chrono::milliseconds interval);
    ~SessionBytesNotifier() override;

    SessionBytes build() override;

    // Takes one sample now (the timer, and a return to the window).
    QCoro::Task<void> tick();

private:
    QCoro::Task<void> start();
    void stopSampling();

    Reader m_read;
    std::chrono::milliseconds m_interval;
    std::unique_ptr<QTimer> m_timer;
    std::optional<CounterSample> m_baseline;
    // Bumped whenever sampling starts or stops, so that a slow read of an older session
    // cannot publish into a newer one.
    std::uint64_t m_session = 0;
};

inline const state::NotifierProvider<SessionBytesNotifier> sessionBytesProvider{
    "sessionBytesProvider"};

} // namespace tolvane

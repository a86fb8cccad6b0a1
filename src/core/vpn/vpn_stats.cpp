#include "core/vpn/vpn_stats.h"

#include "state/detach.h"

#include "core/vpn/vpn_controller.h"
#include "core/vpn/wireguard_plugin.h"
#include "tolvane/platform/log.h"

#include <QTimer>

namespace tolvane {

QCoro::Task<std::optional<CounterSample>> VpnStatsChannel::read() {
    std::optional<platform::TrafficCounters> counters;
    try {
        counters = co_await WireGuardPlugin::instance().trafficCounters();
    } catch (...) {
        // No tunnel component, or it could not answer: no sample. Debug only, as this repeats
        // every interval.
        qCDebug(lcStats()).noquote() << "no traffic sample:" << describeException();
    }
    if (!counters)
        co_return std::nullopt;
    co_return CounterSample{counters->received, counters->sent, true};
}

SessionBytesNotifier::SessionBytesNotifier()
    : SessionBytesNotifier(&VpnStatsChannel::read, kTrafficSampleInterval) {}

SessionBytesNotifier::SessionBytesNotifier(Reader reader, std::chrono::milliseconds interval)
    : m_read(std::move(reader))
    , m_interval(interval) {}

SessionBytesNotifier::~SessionBytesNotifier() = default;

SessionBytes SessionBytesNotifier::build() {
    ref().onDispose([this] { stopSampling(); });
    ref().listen(vpnControllerProvider, [this](const VpnState& previous, const VpnState& next) {
        const bool was = previous.phase() == VpnPhase::Connected;
        const bool is = next.phase() == VpnPhase::Connected;
        if (is && !was)
            detach("traffic sampling start", start());
        else if (was && !is)
            stopSampling();
    });
    // Publishes, so not inside build.
    if (ref().read(vpnControllerProvider).phase() == VpnPhase::Connected)
        scheduleMicrotask([this] { detach("traffic sampling start", start()); });
    return {};
}

void SessionBytesNotifier::stopSampling() {
    ++m_session;
    m_timer.reset();
}

QCoro::Task<void> SessionBytesNotifier::start() {
    stopSampling();
    m_baseline.reset();
    const std::uint64_t session = m_session;
    const std::optional<CounterSample> sample = co_await m_read();
    if (session != m_session)
        co_return; // stopped or restarted meanwhile
    if (sample && sample->runningTotals)
        m_baseline = *sample;
    setState({});
    m_timer = std::make_unique<QTimer>();
    QObject::connect(m_timer.get(), &QTimer::timeout, m_timer.get(),
                     [this] { detach("traffic sample", tick()); });
    m_timer->start(m_interval);
}

QCoro::Task<void> SessionBytesNotifier::tick() {
    const std::uint64_t session = m_session;
    const std::optional<CounterSample> sample = co_await m_read();
    if (!sample || session != m_session)
        co_return;
    // The reading at the start failed: this one is the baseline, or the session would show
    // zero until it ends.
    if (sample->runningTotals && !m_baseline)
        m_baseline = *sample;
    setState(sessionBytesFrom(*sample, m_baseline));
}

} // namespace tolvane

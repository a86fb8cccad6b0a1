#include "core/vpn/vpn_stats_format.h"

#include <array>

namespace tolvane {

SessionBytes sessionBytesFrom(const CounterSample& sample,
                              const std::optional<CounterSample>& baseline) {
    if (!sample.runningTotals)
        return {sample.received, sample.sent};
    if (!baseline)
        return {};
    // Counters that went backwards belong to a new tunnel: count from zero rather than wrap.
    auto since = [](quint64 now, quint64 base) { return now >= base ? now - base : 0; };
    return {since(sample.received, baseline->received), since(sample.sent, baseline->sent)};
}

QString formatBytes(double bytes) {
    static constexpr std::array<const char*, 5> units{"B", "KB", "MB", "GB", "TB"};
    double value = bytes;
    std::size_t index = 0;
    while (value >= 1000 && index < 4) {
        value /= 1000;
        ++index;
    }
    const int digits = (index == 0 || value >= 100) ? 0 : (value >= 10 ? 1 : 2);
    return QString::number(value, 'f', digits) + QLatin1Char(' ') + QLatin1String(units[index]);
}

} // namespace tolvane

#include "core/locations/fastest_location.h"

namespace tolvane {

std::optional<VpnLocation> fastestLocation(const QList<VpnLocation>* locations,
                                           const LatencyMap* latency) {
    if (!locations || !latency || latency->isEmpty())
        return std::nullopt;
    std::optional<VpnLocation> best;
    int bound = 1 << 30; // any measured latency is below it
    for (const VpnLocation& l : *locations) {
        const auto it = latency->constFind(l.id());
        if (it == latency->cend() || l.atCapacity())
            continue;
        if (*it < bound) {
            best = l;
            bound = *it;
        }
    }
    return best;
}

std::optional<VpnLocation> fastestLocation(state::Container& container) {
    const auto locations = container.read(locationsProvider);
    const auto latency = container.read(latencyProvider);
    return fastestLocation(locations.valueOrNull(), latency.valueOrNull());
}

} // namespace tolvane

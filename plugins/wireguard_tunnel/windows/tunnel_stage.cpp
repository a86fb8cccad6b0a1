#include "tunnel_stage.h"

#include "tunnel_protocol.h"

using namespace Qt::StringLiterals;

namespace tolvane::plugins {

wg::DeviceStatus deviceStatusOf(const windows::TunnelTraffic& traffic) {
    return wg::DeviceStatus{wintunnel::unixSecondsOf(traffic.lastHandshake), traffic.received,
                            traffic.sent};
}

QString stageOf(const TunnelObservation& observation, wg::StageTracker& tracker,
                std::int64_t nowMs) {
    if (!observation.query) {
        tracker.reset();
        return u"disconnected"_s;
    }
    switch (observation.service.state) {
    case windows::TunnelServiceState::absent:
    case windows::TunnelServiceState::foreign:
    case windows::TunnelServiceState::stopped:
        tracker.reset();
        return u"disconnected"_s;
    case windows::TunnelServiceState::starting:
        tracker.reset();
        return u"connecting"_s;
    case windows::TunnelServiceState::stopping:
        return u"disconnecting"_s;
    case windows::TunnelServiceState::running:
        break;
    }
    if (!observation.traffic)
        return u"connecting"_s;
    return tracker.next(deviceStatusOf(*observation.traffic), nowMs);
}

} // namespace tolvane::plugins

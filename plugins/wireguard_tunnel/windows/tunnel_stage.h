#pragma once

#include "stage_tracker.h"
#include "tunnel_core.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace tolvane::plugins {

// What one look at the tunnel service found: its state, and while it runs the traffic its
// status pipe reported (nothing when the pipe did not answer, or another process did).
struct TunnelObservation {
    windows::TunnelResult query; // of the service's state
    windows::TunnelServiceStatus service;
    windows::TunnelResult trafficRead; // while it runs
    std::optional<windows::TunnelTraffic> traffic;
};

// The facility's stage for an observation at nowMs (milliseconds since the epoch): no service of
// ours, or a stopped one, is "disconnected"; a starting one "connecting", a stopping one
// "disconnecting"; a running one follows its handshakes as on Linux (the tracker), and is
// "connecting" while its pipe does not answer.
QString stageOf(const TunnelObservation& observation, wg::StageTracker& tracker,
                std::int64_t nowMs);

// The driver's totals as the stage tracker reads them.
wg::DeviceStatus deviceStatusOf(const windows::TunnelTraffic& traffic);

} // namespace tolvane::plugins

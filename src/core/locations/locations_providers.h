#pragma once

#include "core/models/models.h"
#include "state/container.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace tolvane {

// Location id → measured latency in whole milliseconds. A location without an entry was not
// probed or did not answer.
using LatencyMap = QHash<QString, int>;

// Measures one location: a TCP connect time to host:port in milliseconds, none without an answer.
using LatencyProbe = std::function<QCoro::Task<std::optional<int>>(QString host, quint16 port)>;

// The server locations, in the service's order.
QCoro::Task<QList<VpnLocation>> fetchLocations(state::Ref& ref);
// Probes every usable location at the same time; complete when the slowest probe is. An empty
// probe is measureTcpLatency.
QCoro::Task<LatencyMap> measureLatencies(QList<VpnLocation> locations, LatencyProbe probe = {});

extern const state::FutureProvider<QList<VpnLocation>> locationsProvider;
extern const state::FutureProvider<LatencyMap> latencyProvider;
// How latencyProvider measures; empty (the default) is measureTcpLatency. Set before the first
// measurement by a tool that must show fixed figures without probing anything.
extern const state::StateProvider<LatencyProbe> latencyProbeProvider;
// The location the user chose; none lets the quickest (or the service) decide.
extern const state::StateProvider<std::optional<VpnLocation>> selectedLocationProvider;

// Display order: online with a latency (lowest first), online without, then offline; ties keep
// the service's order.
QList<VpnLocation> sortedByLatency(const QList<VpnLocation>& locations, const LatencyMap& latency);
// The location to mark as quickest (at-capacity ones included), or none.
std::optional<QString> lowestLatencyId(const QList<VpnLocation>& locations,
                                       const LatencyMap& latency);

} // namespace tolvane

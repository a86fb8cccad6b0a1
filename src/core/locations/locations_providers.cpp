#include "core/locations/locations_providers.h"

#include "core/api/api_client.h"
#include "core/vpn/latency.h"

#include "tolvane/platform/log.h"

#include <QCoroTimer>
#include <QJsonArray>

#include <algorithm>
#include <vector>

using namespace Qt::StringLiterals;

namespace tolvane {

namespace {

// Probes started in one turn of the event loop: hundreds at once would hold the loop (and the
// window's next frame) for tens of milliseconds; in groups, frames are drawn between them, and
// all of them are still under way together.
constexpr int kProbesPerTurn = 24;

} // namespace

QCoro::Task<QList<VpnLocation>> fetchLocations(state::Ref& ref) {
    ApiClient& api = ref.watch(apiClientProvider);
    const QJsonObject answer = co_await api.getJson(u"/v1/locations"_s);
    QList<VpnLocation> locations;
    // Entries that are not objects are dropped; a missing list is an empty one.
    const QJsonArray list = answer.value(u"locations"_s).toArray();
    for (const QJsonValue& entry : list) {
        if (entry.isObject())
            locations.append(VpnLocation::fromJson(entry.toObject()));
    }
    co_return locations;
}

QCoro::Task<LatencyMap> measureLatencies(QList<VpnLocation> locations, LatencyProbe probe) {
    if (!probe)
        probe = [](QString host, quint16 port) { return measureTcpLatency(std::move(host), port); };
    struct Probe {
        QString id;
        QCoro::Task<std::optional<int>> task;
    };
    std::vector<Probe> probes;
    for (const VpnLocation& location : locations) {
        if (!location.pingIp() || location.serversOnline() == 0)
            continue;
        if (location.pingPort() < 1 || location.pingPort() > 65535)
            continue;
        // Started here, awaited below: all probes run at the same time.
        probes.push_back({location.id(), probe(*location.pingIp(), quint16(location.pingPort()))});
        if (probes.size() % kProbesPerTurn == 0)
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    }
    LatencyMap latency;
    for (Probe& running : probes) {
        if (const std::optional<int> ms = co_await std::move(running.task))
            latency.insert(running.id, *ms);
    }
    co_return latency;
}

const state::FutureProvider<QList<VpnLocation>> locationsProvider{"locationsProvider",
                                                                  &fetchLocations};

const state::FutureProvider<LatencyMap> latencyProvider{
    "latencyProvider", [](state::Ref& ref) -> QCoro::Task<LatencyMap> {
        LatencyProbe probe = ref.read(latencyProbeProvider);
        QList<VpnLocation> locations = co_await ref.watchFuture(locationsProvider);
        co_return co_await measureLatencies(std::move(locations), std::move(probe));
    }};

const state::StateProvider<LatencyProbe> latencyProbeProvider{"latencyProbeProvider"};

const state::StateProvider<std::optional<VpnLocation>> selectedLocationProvider{
    "selectedLocationProvider"};

QList<VpnLocation> sortedByLatency(const QList<VpnLocation>& locations, const LatencyMap& latency) {
    auto group = [&](const VpnLocation& l) {
        if (l.serversOnline() == 0)
            return 2;
        return latency.contains(l.id()) ? 0 : 1;
    };
    QList<VpnLocation> sorted = locations;
    // Stable: ties keep the service's order.
    std::stable_sort(sorted.begin(), sorted.end(), [&](const VpnLocation& a, const VpnLocation& b) {
        const int ga = group(a);
        const int gb = group(b);
        if (ga != gb)
            return ga < gb;
        if (ga == 0)
            return latency.value(a.id()) < latency.value(b.id());
        return false;
    });
    return sorted;
}

std::optional<QString> lowestLatencyId(const QList<VpnLocation>& locations,
                                       const LatencyMap& latency) {
    std::optional<QString> best;
    int bestMs = 0;
    for (const VpnLocation& l : locations) {
        const auto it = latency.constFind(l.id());
        if (it == latency.cend() || l.serversOnline() == 0)
            continue;
        if (!best || *it < bestMs) {
            best = l.id();
            bestMs = *it;
        }
    }
    return best;
}

} // namespace tolvane

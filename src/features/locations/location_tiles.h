#pragma once

#include "core/locations/locations_providers.h"
#include "core/models/models.h"

#include <QColor>
#include <QList>
#include <QString>

#include <optional>

namespace tolvane {

// The latency pill is green below the first bound, amber up to the second, red from it on.
inline constexpr int kLatencyAmberFrom = 90;
inline constexpr int kLatencyRedFrom = 180;

QColor latencyColor(int ms);

// What one row of the locations list shows.
struct LocationTile {
    VpnLocation location;
    std::optional<int> latency;
    bool quickest = false; // the marked location, shown only while it is online
    bool selected = false;

    bool online() const { return location.serversOnline() > 0; }
    // Whether the two show the same thing.
    bool sameLook(const LocationTile& other) const;
};

// Whether the lower-cased city or country name contains `query` (already lower-cased, not
// trimmed); an empty query matches everything.
bool matchesQuery(const VpnLocation& location, const QString& query);

// The visible rows: the locations matching `query`, in display order. The quickest mark is taken
// over the whole list, so it stays put while the user types and vanishes when its location is
// filtered out.
QList<LocationTile> locationTiles(const QList<VpnLocation>& locations, const LatencyMap& latency,
                                  const QString& query, const std::optional<QString>& selectedId);

} // namespace tolvane

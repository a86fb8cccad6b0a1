#include "features/locations/location_tiles.h"

#include "app/theme/theme.h"

namespace tolvane {

QColor latencyColor(int ms) {
    if (ms < kLatencyAmberFrom)
        return QColor::fromRgba(Brand::protectedGreen);
    if (ms < kLatencyRedFrom)
        return QColor::fromRgba(Brand::amber);
    return QColor::fromRgba(Brand::notProtectedRed);
}

bool LocationTile::sameLook(const LocationTile& other) const {
    const VpnLocation& a = location;
    const VpnLocation& b = other.location;
    return a.id() == b.id() && a.countryCode() == b.countryCode() &&
           a.countryName() == b.countryName() && a.city() == b.city() &&
           online() == other.online() && a.atCapacity() == b.atCapacity() &&
           latency == other.latency && quickest == other.quickest && selected == other.selected;
}

bool matchesQuery(const VpnLocation& location, const QString& query) {
    return query.isEmpty() || location.countryName().toLower().contains(query) ||
           location.city().toLower().contains(query);
}

QList<LocationTile> locationTiles(const QList<VpnLocation>& locations, const LatencyMap& latency,
                                  const QString& query, const std::optional<QString>& selectedId) {
    const std::optional<QString> quickestId = lowestLatencyId(locations, latency);
    QList<VpnLocation> visible;
    for (const VpnLocation& location : locations) {
        if (matchesQuery(location, query))
            visible.append(location);
    }
    QList<LocationTile> tiles;
    tiles.reserve(visible.size());
    for (VpnLocation& location : sortedByLatency(visible, latency)) {
        LocationTile tile{std::move(location)};
        const auto ms = latency.constFind(tile.location.id());
        if (ms != latency.cend())
            tile.latency = *ms;
        tile.quickest = tile.online() && tile.location.id() == quickestId;
        tile.selected = tile.location.id() == selectedId;
        tiles.append(std::move(tile));
    }
    return tiles;
}

} // namespace tolvane

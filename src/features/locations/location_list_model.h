#pragma once

#include "features/locations/location_tiles.h"

#include <QAbstractListModel>
#include <QList>
#include <QtQml/qqmlregistration.h>

namespace tolvane {

// The tiles of the locations list for a view. A new set of tiles arrives as removals, one sort,
// insertions and changes, so that a view keeps its delegates and its scroll position when the
// latencies come in or the user types.
class LocationListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by LocationsScreenState")

public:
    enum Role {
        LocationIdRole = Qt::UserRole + 1,
        FlagRole,
        CityRole,
        CountryRole,
        OnlineRole,
        QuickestRole,
        LatencyTextRole,  // "42 ms", empty without a latency
        LatencyColorRole, // the pill's colour
        AtCapacityRole,
        SelectedRole,
        AccessibleNameRole, // what assistive technology reads for the tile
    };
    Q_ENUM(Role)

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<LocationTile>& tiles() const { return m_rows; }
    void setTiles(QList<LocationTile> tiles);

private:
    void removeRowsNotIn(const QList<LocationTile>& tiles);
    void sortLike(const QList<LocationTile>& tiles);
    void insertRowsFrom(const QList<LocationTile>& tiles);
    void updateRowsFrom(const QList<LocationTile>& tiles);

    QList<LocationTile> m_rows;
};

} // namespace tolvane

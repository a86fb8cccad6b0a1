#include "features/locations/location_list_model.h"

#include "app/strings/strings.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <numeric>
#include <vector>

using namespace Qt::StringLiterals;

namespace tolvane {

namespace {

QSet<QString> idsOf(const QList<LocationTile>& tiles) {
    QSet<QString> ids;
    for (const LocationTile& tile : tiles)
        ids.insert(tile.location.id());
    return ids;
}

bool uniqueIds(const QList<LocationTile>& tiles) {
    return idsOf(tiles).size() == tiles.size();
}

} // namespace

int LocationListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant LocationListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const LocationTile& tile = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case CityRole:
        return tile.location.city();
    case LocationIdRole:
        return tile.location.id();
    case FlagRole:
        return tile.location.flagEmoji();
    case CountryRole:
        return tile.location.countryName();
    case OnlineRole:
        return tile.online();
    case QuickestRole:
        return tile.quickest;
    case LatencyTextRole:
        return tile.latency ? u"%1 ms"_s.arg(*tile.latency) : QString();
    case LatencyColorRole:
        return tile.latency ? QVariant(latencyColor(*tile.latency)) : QVariant();
    case AtCapacityRole:
        return tile.location.atCapacity();
    case SelectedRole:
        return tile.selected;
    case AccessibleNameRole: {
        QStringList parts{tile.location.city(), tile.location.countryName()};
        if (tile.latency)
            parts << u"%1 ms"_s.arg(*tile.latency);
        if (tile.location.atCapacity())
            parts << Str::atCapacity();
        if (tile.quickest)
            parts << Str::lowestPing();
        parts.removeAll(QString());
        return parts.join(u", "_s);
    }
    default:
        return {};
    }
}

QHash<int, QByteArray> LocationListModel::roleNames() const {
    return {
        {LocationIdRole, "locationId"},
        {FlagRole, "flag"},
        {CityRole, "city"},
        {CountryRole, "country"},
        {OnlineRole, "online"},
        {QuickestRole, "quickest"},
        {LatencyTextRole, "latencyText"},
        {LatencyColorRole, "latencyColor"},
        {AtCapacityRole, "atCapacity"},
        {SelectedRole, "selected"},
        {AccessibleNameRole, "accessibleName"},
    };
}

void LocationListModel::setTiles(QList<LocationTile> tiles) {
    // The steps below match rows by id; a list that repeats one is simply shown anew.
    if (!uniqueIds(tiles) || !uniqueIds(m_rows)) {
        beginResetModel();
        m_rows = std::move(tiles);
        endResetModel();
        return;
    }
    removeRowsNotIn(tiles);
    sortLike(tiles);
    insertRowsFrom(tiles);
    updateRowsFrom(tiles);
}

void LocationListModel::removeRowsNotIn(const QList<LocationTile>& tiles) {
    const QSet<QString> wanted = idsOf(tiles);
    // From the end, one run of neighbouring rows at a time.
    for (int last = int(m_rows.size()) - 1; last >= 0; --last) {
        if (wanted.contains(m_rows.at(last).location.id()))
            continue;
        int first = last;
        while (first > 0 && !wanted.contains(m_rows.at(first - 1).location.id()))
            --first;
        beginRemoveRows({}, first, last);
        m_rows.remove(first, last - first + 1);
        endRemoveRows();
        last = first;
    }
}

void LocationListModel::sortLike(const QList<LocationTile>& tiles) {
    QHash<QString, int> target;
    for (int i = 0; i < tiles.size(); ++i)
        target.insert(tiles.at(i).location.id(), i);
    std::vector<int> order(m_rows.size()); // new position → old row
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        return target.value(m_rows.at(a).location.id()) < target.value(m_rows.at(b).location.id());
    });
    if (std::is_sorted(order.begin(), order.end()))
        return;

    // One sort: views keep their delegates and move them.
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> newRowOf(order.size());
    QList<LocationTile> sorted;
    sorted.reserve(m_rows.size());
    for (int position = 0; position < int(order.size()); ++position) {
        newRowOf[order[position]] = position;
        sorted.append(m_rows.at(order[position]));
    }
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& index : before)
        after.append(this->index(newRowOf[index.row()], index.column()));
    changePersistentIndexList(before, after);
    m_rows = std::move(sorted);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void LocationListModel::insertRowsFrom(const QList<LocationTile>& tiles) {
    // The kept rows are now in the new order: any mismatch is the start of new rows.
    const QSet<QString> kept = idsOf(m_rows);
    for (int first = 0; first < tiles.size();) {
        if (kept.contains(tiles.at(first).location.id())) {
            ++first;
            continue;
        }
        int end = first;
        while (end < tiles.size() && !kept.contains(tiles.at(end).location.id()))
            ++end;
        beginInsertRows({}, first, end - 1);
        for (int i = first; i < end; ++i)
            m_rows.insert(i, tiles.at(i));
        endInsertRows();
        first = end;
    }
}

void LocationListModel::updateRowsFrom(const QList<LocationTile>& tiles) {
    for (int first = 0; first < tiles.size(); ++first) {
        if (m_rows.at(first).sameLook(tiles.at(first))) {
            m_rows[first] = tiles.at(first); // fields no tile shows may have changed
            continue;
        }
        int last = first;
        while (last + 1 < tiles.size() && !m_rows.at(last + 1).sameLook(tiles.at(last + 1)))
            ++last;
        for (int i = first; i <= last; ++i)
            m_rows[i] = tiles.at(i);
        Q_EMIT dataChanged(index(first), index(last));
        first = last;
    }
}

} // namespace tolvane

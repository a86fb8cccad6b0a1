pragma ComponentBehavior: Bound
import QtQuick
import Tolvane

// "At capacity" on a location's tile; made only for those tiles.
TilePill {
    objectName: "capacityBadge"
    text: Str.atCapacity
    tone: Theme.color.amber
}

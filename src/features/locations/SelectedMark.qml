pragma ComponentBehavior: Bound
import QtQuick
import Tolvane

// The check at the end of the selected location's tile; made only for that tile.
Icon {
    objectName: "selectedCheck"
    name: "check_circle"
    size: Theme.size.iconXl
    color: Theme.color.accentOn
}

pragma ComponentBehavior: Bound
import QtQuick
import Tolvane

// Centres its children in a column at most `maxWidth` wide, so that a wide window keeps a
// readable line length.
Item {
    id: root

    required property real maxWidth
    default property alias content: column.data

    Item {
        id: column
        x: ScreenWidths.columnLeft(root.width, root.maxWidth)
        width: ScreenWidths.columnWidth(root.width, root.maxWidth)
        height: root.height
    }
}

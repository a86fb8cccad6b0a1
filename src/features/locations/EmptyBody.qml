pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Tolvane

// Nothing matches the search.
ColumnLayout {
    objectName: "noLocationsFound"
    spacing: Theme.spacing.s150

    Icon {
        Layout.alignment: Qt.AlignHCenter
        name: "search_off"
        size: Theme.size.iconHero
        color: Theme.color.textSubtle
    }
    Text {
        Layout.fillWidth: true
        textFormat: Text.PlainText
        text: Str.noLocationsFound
        color: Theme.color.textSecondary
        font.pixelSize: Theme.fontSize.body
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }
}

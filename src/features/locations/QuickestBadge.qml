pragma ComponentBehavior: Bound
import QtQuick
import Tolvane

// The game controller and the lowest-ping text on the quickest location's tile; made only
// for that tile.
Item {
    objectName: "quickestBadge"
    implicitHeight: badgeText.implicitHeight

    Icon {
        id: badgeIcon
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        name: "sports_esports"
        size: Theme.size.iconXs
        color: Theme.color.statusProtected
    }
    Text {
        id: badgeText
        anchors.left: badgeIcon.right
        anchors.leftMargin: Theme.spacing.s050
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        textFormat: Text.PlainText
        text: Str.lowestPing
        horizontalAlignment: Text.AlignLeft
        color: Theme.color.statusProtected
        font.pixelSize: Theme.fontSize.caption
        font.weight: Font.Bold
        elide: Text.ElideRight
    }
}

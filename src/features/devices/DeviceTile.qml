pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tolvane

// One device of the account as a card row: its platform's icon, its name, version and last
// sighting, and at the end the "this device" badge or the remove button.
Rectangle {
    id: tile

    required property string deviceId
    required property string icon
    required property string title
    required property string subtitle
    required property bool current
    // False while the screen is busy: the remove button does nothing then.
    property bool removeEnabled: true
    signal removeRequested(string deviceId)

    objectName: "deviceTile:" + deviceId
    implicitHeight: Math.max(Theme.size.card, row.implicitHeight + Theme.spacing.s300)
    radius: Theme.radius.xl
    color: Theme.color.card

    Accessible.role: Accessible.ListItem
    Accessible.name: title
    Accessible.description: subtitle

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: Theme.spacing.s200
        anchors.rightMargin: Theme.spacing.s150
        spacing: Theme.spacing.s175

        Rectangle {
            Layout.preferredWidth: Theme.size.badge
            Layout.preferredHeight: Theme.size.badge
            radius: Theme.radius.s
            color: Theme.tint(Theme.color.accentOn)
            Icon {
                objectName: "deviceIcon"
                anchors.centerIn: parent
                name: tile.icon
                size: Theme.size.iconXl
                color: Theme.color.accentOn
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: Theme.spacing.s025
            Text {
                objectName: "deviceTitle"
                Layout.fillWidth: true
                textFormat: Text.PlainText
                text: tile.title
                color: Theme.color.text
                font.pixelSize: Theme.fontSize.body
                font.weight: Font.DemiBold
                elide: Text.ElideRight
            }
            Text {
                objectName: "deviceSubtitle"
                Layout.fillWidth: true
                visible: tile.subtitle !== ""
                textFormat: Text.PlainText
                text: tile.subtitle
                color: Theme.color.textSecondary
                font.pixelSize: Theme.fontSize.footnote
                elide: Text.ElideRight
            }
        }

        Rectangle {
            objectName: "thisDeviceBadge"
            visible: tile.current
            Layout.preferredHeight: badgeLabel.implicitHeight + Theme.spacing.s100
            Layout.preferredWidth: badgeLabel.implicitWidth + Theme.spacing.s250
            radius: height / 2
            color: Theme.tint(Theme.color.statusProtected)
            Text {
                id: badgeLabel
                anchors.centerIn: parent
                textFormat: Text.PlainText
                text: Str.thisDevice
                color: Theme.color.statusProtected
                font.pixelSize: Theme.fontSize.caption
                font.weight: Font.Bold
            }
        }

        LinkButton {
            objectName: "removeButton"
            visible: !tile.current
            enabled: tile.removeEnabled
            text: Str.removeDevice
            labelColor: Theme.color.error
            onClicked: tile.removeRequested(tile.deviceId)
            Accessible.name: Str.removeDevice
            Accessible.description: tile.title
        }
    }
}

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
    implicitHeight: Math.max(72, row.implicitHeight + 24)
    radius: Theme.cardRadius
    color: Theme.card

    Accessible.role: Accessible.ListItem
    Accessible.name: title
    Accessible.description: subtitle

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 12
        spacing: 14

        Rectangle {
            Layout.preferredWidth: 40
            Layout.preferredHeight: 40
            radius: 12
            color: Qt.rgba(Theme.accentOn.r, Theme.accentOn.g, Theme.accentOn.b, 0.14)
            Icon {
                objectName: "deviceIcon"
                anchors.centerIn: parent
                name: tile.icon
                size: 22
                color: Theme.accentOn
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                objectName: "deviceTitle"
                Layout.fillWidth: true
                text: tile.title
                color: Theme.text
                font.pixelSize: 15
                font.weight: 600
                elide: Text.ElideRight
            }
            Text {
                objectName: "deviceSubtitle"
                Layout.fillWidth: true
                visible: tile.subtitle !== ""
                text: tile.subtitle
                color: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.6)
                font.pixelSize: 13
                elide: Text.ElideRight
            }
        }

        Rectangle {
            objectName: "thisDeviceBadge"
            visible: tile.current
            Layout.preferredHeight: badgeLabel.implicitHeight + 8
            Layout.preferredWidth: badgeLabel.implicitWidth + 20
            radius: height / 2
            color: Qt.rgba(Theme.protectedColor.r, Theme.protectedColor.g, Theme.protectedColor.b, 0.16)
            Text {
                id: badgeLabel
                anchors.centerIn: parent
                text: Str.thisDevice
                color: Theme.protectedColor
                font.pixelSize: 12
                font.weight: 700
            }
        }

        LinkButton {
            objectName: "removeButton"
            visible: !tile.current
            enabled: tile.removeEnabled
            text: Str.removeDevice
            labelColor: Theme.notProtectedColor
            onClicked: tile.removeRequested(tile.deviceId)
            Accessible.name: Str.removeDevice
            Accessible.description: tile.title
        }
    }
}

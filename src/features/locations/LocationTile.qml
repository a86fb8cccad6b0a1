pragma ComponentBehavior: Bound
import QtQuick
import Tolvane

// One location of the list: flag, city and country, the quickest mark, the latency, whether it
// is at capacity, online and selected. Offline tiles are dimmed and take no taps. Built from
// plain items and anchors: a long list makes many of these while it scrolls.
Item {
    id: tile

    required property int index
    required property string locationId
    required property string flag
    required property string city
    required property string country
    required property bool online
    required property bool quickest
    required property string latencyText
    required property color latencyColor
    required property bool atCapacity
    required property bool selected
    required property string accessibleName

    // When the list first shows: how long after the list this tile comes in; -1: it is there.
    // The list's one clock (ms since it first showed) drives every tile's entrance.
    property int entranceDelay: -1
    property int entranceDuration: 0
    property real entranceClock: 0
    readonly property real entrance: {
        if (entranceDelay < 0 || entranceDuration <= 0)
            return 1
        const t = Math.min(1, Math.max(0, (entranceClock - entranceDelay) / entranceDuration))
        return 1 - Math.pow(1 - t, 3) // out cubic
    }

    signal activated

    objectName: "tile:" + locationId
    enabled: online
    implicitHeight: Theme.size.listTile
    opacity: entrance
    transform: Translate { y: (1 - tile.entrance) * Theme.spacing.s200 }
    activeFocusOnTab: true

    Accessible.role: Accessible.Button
    Accessible.name: tile.accessibleName
    Accessible.checkable: true
    Accessible.checked: tile.selected
    Accessible.onPressAction: tile.activated()
    Keys.onReturnPressed: tile.activated()
    Keys.onSpacePressed: tile.activated()

    // One area for the pointer: hover, press and tap.
    MouseArea {
        id: pointer
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: tile.activated()
    }

    // The card, tinted while the pointer is over it or presses it.
    Rectangle {
        anchors.fill: parent
        radius: Theme.radius.xl
        readonly property real tint: pointer.pressed ? Theme.opacity.tilePressed
                                     : pointer.containsMouse ? Theme.opacity.tileHovered : 0
        color: Theme.overlaid(Theme.color.card, Theme.color.text, tint)
        border.width: tile.selected || tile.activeFocus ? Theme.size.borderFocused : Theme.size.border
        border.color: tile.selected || tile.activeFocus ? Theme.color.accentOn : Theme.color.divider
    }

    // Colour glyphs are costly to lay out and draw: each flag is drawn once, as a picture
    // that every tile showing it shares.
    Image {
        id: flagText
        objectName: "tileFlag"
        anchors.left: parent.left
        anchors.leftMargin: Theme.spacing.s200
        anchors.verticalCenter: parent.verticalCenter
        source: "image://flag/" + encodeURIComponent(tile.flag)
        sourceSize.height: Theme.fontSize.display
        opacity: tile.online ? 1 : Theme.opacity.muted
    }

    Item {
        id: names
        anchors.left: flagText.right
        anchors.leftMargin: Theme.spacing.s175
        anchors.right: trailing.left
        anchors.rightMargin: Theme.spacing.s150
        anchors.verticalCenter: parent.verticalCenter
        height: cityText.height + Theme.spacing.s025 + countryText.height

        Text {
            id: cityText
            objectName: "tileCity"
            anchors.left: parent.left
            anchors.right: parent.right
            textFormat: Text.PlainText
            text: tile.city
            horizontalAlignment: Text.AlignLeft
            color: tile.online ? Theme.color.text : Theme.color.textSubtle
            font.pixelSize: Theme.fontSize.bodyLarge
            font.weight: Font.DemiBold
            elide: Text.ElideRight
        }
        Text {
            id: countryText
            objectName: "tileCountry"
            anchors.left: parent.left
            anchors.top: cityText.bottom
            anchors.topMargin: Theme.spacing.s025
            width: Math.min(implicitWidth, quickestBadge.active ? parent.width / 2 : parent.width)
            textFormat: Text.PlainText
            text: tile.country
            horizontalAlignment: Text.AlignLeft
            color: tile.online ? Theme.color.textSecondary : Theme.color.textSubtle
            font.pixelSize: Theme.fontSize.footnote
            elide: Text.ElideRight
        }
        // Shown on one tile of the list: made only there.
        Loader {
            id: quickestBadge
            anchors.left: countryText.right
            anchors.leftMargin: Theme.spacing.s100
            anchors.right: parent.right
            anchors.verticalCenter: countryText.verticalCenter
            active: tile.quickest && tile.online
            visible: active
            source: "QuickestBadge.qml"
        }
    }

    Row {
        id: trailing
        anchors.right: parent.right
        anchors.rightMargin: Theme.spacing.s200
        anchors.verticalCenter: parent.verticalCenter
        spacing: Theme.spacing.s150

        Loader {
            anchors.verticalCenter: parent.verticalCenter
            active: tile.atCapacity
            source: "CapacityBadge.qml"
        }
        TilePill {
            objectName: "latencyPill"
            anchors.verticalCenter: parent.verticalCenter
            visible: tile.latencyText !== ""
            text: tile.latencyText
            tone: tile.latencyColor
        }
        Rectangle {
            objectName: "onlineDot"
            anchors.verticalCenter: parent.verticalCenter
            width: Theme.size.dot
            height: Theme.size.dot
            radius: width / 2
            color: tile.online ? Theme.color.statusProtected : Theme.color.textSubtle
        }
        Loader {
            anchors.verticalCenter: parent.verticalCenter
            active: tile.selected
            source: "SelectedMark.qml"
        }
    }
}

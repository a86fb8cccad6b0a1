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
    property int entranceDelay: -1
    property int entranceDuration: 0
    property real entrance: 1

    readonly property color muted: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.6)
    readonly property color faint: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.35)

    signal activated

    objectName: "tile:" + locationId
    enabled: online
    implicitHeight: 76
    opacity: entrance
    transform: Translate { y: (1 - tile.entrance) * 16 }
    activeFocusOnTab: true

    Accessible.role: Accessible.Button
    Accessible.name: tile.accessibleName
    Accessible.checkable: true
    Accessible.checked: tile.selected
    Accessible.onPressAction: tile.activated()
    Keys.onReturnPressed: tile.activated()
    Keys.onSpacePressed: tile.activated()

    SequentialAnimation {
        id: entering
        PauseAnimation { duration: Math.max(0, tile.entranceDelay) }
        NumberAnimation {
            target: tile
            property: "entrance"
            to: 1
            duration: tile.entranceDuration
            easing.type: Easing.OutCubic
        }
    }
    Component.onCompleted: {
        if (tile.entranceDelay >= 0) {
            tile.entrance = 0
            entering.start()
        }
    }

    HoverHandler {
        id: hover
        cursorShape: Qt.PointingHandCursor
    }
    TapHandler {
        id: tap
        onTapped: tile.activated()
    }

    Rectangle {
        anchors.fill: parent
        radius: Theme.cardRadius
        color: Theme.card
        border.width: tile.selected || tile.activeFocus ? 2 : 1
        border.color: tile.selected || tile.activeFocus ? Theme.accentOn : Theme.divider
    }
    Rectangle {
        anchors.fill: parent
        radius: Theme.cardRadius
        color: Theme.text
        opacity: tap.pressed ? 0.08 : hover.hovered ? 0.04 : 0
    }

    Text {
        id: flagText
        anchors.left: parent.left
        anchors.leftMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        text: tile.flag
        font.pixelSize: 28
        opacity: tile.online ? 1 : 0.5
        // Colour glyphs are costly to draw; drawn once, the tile scrolls a picture of them.
        layer.enabled: true
    }

    Item {
        id: names
        anchors.left: flagText.right
        anchors.leftMargin: 14
        anchors.right: trailing.left
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        height: cityText.height + 2 + countryText.height

        Text {
            id: cityText
            objectName: "tileCity"
            width: parent.width
            text: tile.city
            horizontalAlignment: Text.AlignLeft
            color: tile.online ? Theme.text : tile.faint
            font.pixelSize: 16
            font.weight: 600
            elide: Text.ElideRight
        }
        Text {
            id: countryText
            anchors.top: cityText.bottom
            anchors.topMargin: 2
            width: Math.min(implicitWidth, quickestBadge.visible ? parent.width / 2 : parent.width)
            text: tile.country
            horizontalAlignment: Text.AlignLeft
            color: tile.online ? tile.muted : tile.faint
            font.pixelSize: 13
            elide: Text.ElideRight
        }
        Item {
            id: quickestBadge
            objectName: "quickestBadge"
            anchors.left: countryText.right
            anchors.leftMargin: 8
            anchors.right: parent.right
            anchors.verticalCenter: countryText.verticalCenter
            height: badgeText.height
            visible: tile.quickest && tile.online

            Icon {
                id: badgeIcon
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                name: "sports_esports"
                size: 14
                color: Theme.protectedColor
            }
            Text {
                id: badgeText
                anchors.left: badgeIcon.right
                anchors.leftMargin: 4
                anchors.right: parent.right
                text: Str.lowestPing
                horizontalAlignment: Text.AlignLeft
                color: Theme.protectedColor
                font.pixelSize: 12
                font.weight: 700
                elide: Text.ElideRight
            }
        }
    }

    Row {
        id: trailing
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10

        Pill {
            objectName: "capacityBadge"
            anchors.verticalCenter: parent.verticalCenter
            visible: tile.atCapacity
            text: Str.atCapacity
            tone: Theme.amber
        }
        Pill {
            objectName: "latencyPill"
            anchors.verticalCenter: parent.verticalCenter
            visible: tile.latencyText !== ""
            text: tile.latencyText
            tone: tile.latencyColor
        }
        Rectangle {
            objectName: "onlineDot"
            anchors.verticalCenter: parent.verticalCenter
            width: 8
            height: 8
            radius: 4
            color: tile.online ? Theme.protectedColor : tile.faint
        }
        Icon {
            objectName: "selectedCheck"
            anchors.verticalCenter: parent.verticalCenter
            visible: tile.selected
            name: "check_circle"
            size: 22
            color: Theme.accentOn
        }
    }

    // A small rounded label in one colour.
    component Pill: Rectangle {
        id: pill

        property string text
        property color tone: Theme.text

        width: pillText.implicitWidth + 16
        height: 24
        radius: height / 2
        color: Qt.rgba(tone.r, tone.g, tone.b, Theme.dark ? 0.18 : 0.12)

        Text {
            id: pillText
            anchors.centerIn: parent
            text: pill.text
            // On the light page the tone itself is too pale to read; a deeper shade of it is.
            color: Theme.dark ? pill.tone : Qt.darker(pill.tone, 1.35)
            font.pixelSize: 12
            font.weight: 700
        }
    }
}

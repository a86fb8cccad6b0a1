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
        radius: Theme.radius.xl
        color: Theme.color.card
        border.width: tile.selected || tile.activeFocus ? Theme.size.borderFocused : Theme.size.border
        border.color: tile.selected || tile.activeFocus ? Theme.color.accentOn : Theme.color.divider
    }
    Rectangle {
        anchors.fill: parent
        radius: Theme.radius.xl
        color: Theme.color.text
        opacity: tap.pressed ? Theme.opacity.tilePressed : hover.hovered ? Theme.opacity.tileHovered : 0
    }

    Text {
        id: flagText
        objectName: "tileFlag"
        anchors.left: parent.left
        anchors.leftMargin: Theme.spacing.s200
        anchors.verticalCenter: parent.verticalCenter
        textFormat: Text.PlainText
        text: tile.flag
        font.pixelSize: Theme.fontSize.display
        opacity: tile.online ? 1 : Theme.opacity.muted
        // Colour glyphs are costly to draw; drawn once, the tile scrolls a picture of them.
        layer.enabled: true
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
            width: Math.min(implicitWidth, quickestBadge.visible ? parent.width / 2 : parent.width)
            textFormat: Text.PlainText
            text: tile.country
            horizontalAlignment: Text.AlignLeft
            color: tile.online ? Theme.color.textSecondary : Theme.color.textSubtle
            font.pixelSize: Theme.fontSize.footnote
            elide: Text.ElideRight
        }
        Item {
            id: quickestBadge
            objectName: "quickestBadge"
            anchors.left: countryText.right
            anchors.leftMargin: Theme.spacing.s100
            anchors.right: parent.right
            anchors.verticalCenter: countryText.verticalCenter
            height: badgeText.height
            visible: tile.quickest && tile.online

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
                textFormat: Text.PlainText
                text: Str.lowestPing
                horizontalAlignment: Text.AlignLeft
                color: Theme.color.statusProtected
                font.pixelSize: Theme.fontSize.caption
                font.weight: Font.Bold
                elide: Text.ElideRight
            }
        }
    }

    Row {
        id: trailing
        anchors.right: parent.right
        anchors.rightMargin: Theme.spacing.s200
        anchors.verticalCenter: parent.verticalCenter
        spacing: Theme.spacing.s150

        Pill {
            objectName: "capacityBadge"
            anchors.verticalCenter: parent.verticalCenter
            visible: tile.atCapacity
            text: Str.atCapacity
            tone: Theme.color.amber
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
            width: Theme.size.dot
            height: Theme.size.dot
            radius: width / 2
            color: tile.online ? Theme.color.statusProtected : Theme.color.textSubtle
        }
        Icon {
            objectName: "selectedCheck"
            anchors.verticalCenter: parent.verticalCenter
            visible: tile.selected
            name: "check_circle"
            size: Theme.size.iconXl
            color: Theme.color.accentOn
        }
    }

    // A small rounded label in one colour.
    component Pill: Rectangle {
        id: pill

        property string text
        property color tone: Theme.color.text

        width: pillText.implicitWidth + 2 * Theme.spacing.s100
        height: Theme.size.pill
        radius: height / 2
        color: Theme.tint(tone)

        Text {
            id: pillText
            anchors.centerIn: parent
            textFormat: Text.PlainText
            text: pill.text
            // On the light page the tone itself is too pale to read; a deeper shade of it is.
            color: Theme.dark ? pill.tone : Theme.deepened(pill.tone)
            font.pixelSize: Theme.fontSize.caption
            font.weight: Font.Bold
        }
    }
}

pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tolvane
import Tolvane.Locations

// The service's locations with their measured latency, searchable; a tap on an online location
// selects it and goes back.
Rectangle {
    id: screen

    objectName: "locationsScreen"
    color: Theme.background

    LayoutMirroring.enabled: screenState.rightToLeft
    LayoutMirroring.childrenInherit: true

    readonly property color muted: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.6)
    readonly property color faint: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.35)
    // The list was shown once: it stays, so that the tuned card keeps its state while a search
    // matches nothing.
    property bool listShown: false

    LocationsScreenState {
        id: screenState
        onBodyChanged: {
            if (body === LocationsScreenState.List)
                screen.listShown = true
        }
        Component.onCompleted: {
            if (body === LocationsScreenState.List)
                screen.listShown = true
        }
    }

    // A small rounded label in one colour: the latency, the capacity note.
    component Pill: Rectangle {
        id: pill

        property string text
        property color tone: Theme.text

        implicitWidth: pillText.implicitWidth + 16
        implicitHeight: 24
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

    component ErrorState: ColumnLayout {
        spacing: 12

        Icon {
            Layout.alignment: Qt.AlignHCenter
            name: "cloud_off"
            size: 48
            color: screen.faint
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: 360
            text: Str.locationsError
            color: screen.muted
            font.pixelSize: 15
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        LinkButton {
            objectName: "retryButton"
            Layout.alignment: Qt.AlignHCenter
            text: Str.retry
            Accessible.name: Str.retry
            onClicked: screenState.retry()
        }
    }

    // One location; offline ones are dimmed and take no taps.
    component LocationTile: AbstractButton {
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
        // Made while the list first shows: comes in after the items above it.
        property bool animateIn: false
        property real entrance: 1

        objectName: "tile:" + locationId
        enabled: tile.online
        hoverEnabled: true
        implicitHeight: 76
        opacity: tile.entrance
        transform: Translate { y: (1 - tile.entrance) * 16 }

        Accessible.role: Accessible.Button
        Accessible.name: [tile.city, tile.country, tile.latencyText,
                          tile.atCapacity ? Str.atCapacity : "",
                          tile.quickest ? Str.lowestPing : ""].filter(t => t !== "").join(", ")
        Accessible.checkable: true
        Accessible.checked: tile.selected

        onClicked: screenState.pick(tile.locationId)

        SequentialAnimation {
            id: entering
            PauseAnimation { duration: screenState.entranceDelay(tile.index + 1) }
            NumberAnimation {
                target: tile
                property: "entrance"
                to: 1
                duration: screenState.entranceDuration
                easing.type: Easing.OutCubic
            }
        }
        Component.onCompleted: {
            if (tile.animateIn) {
                tile.entrance = 0
                entering.start()
            }
        }

        background: Rectangle {
            radius: Theme.cardRadius
            color: Theme.card
            border.width: tile.selected ? 2 : 1
            border.color: tile.selected ? Theme.accentOn : Theme.divider
            Rectangle {
                anchors.fill: parent
                radius: parent.radius
                color: Theme.text
                opacity: tile.down ? 0.08 : tile.hovered ? 0.04 : 0
            }
        }

        contentItem: RowLayout {
            spacing: 14

            Text {
                Layout.leftMargin: 16
                text: tile.flag
                font.pixelSize: 28
                opacity: tile.online ? 1 : 0.5
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    objectName: "tileCity"
                    Layout.fillWidth: true
                    text: tile.city
                    horizontalAlignment: Text.AlignLeft
                    color: tile.online ? Theme.text : screen.faint
                    font.pixelSize: 16
                    font.weight: 600
                    elide: Text.ElideRight
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    Text {
                        Layout.fillWidth: !quickestBadge.visible
                        text: tile.country
                        horizontalAlignment: Text.AlignLeft
                        color: tile.online ? screen.muted : screen.faint
                        font.pixelSize: 13
                        elide: Text.ElideRight
                    }
                    Row {
                        id: quickestBadge
                        objectName: "quickestBadge"
                        Layout.fillWidth: true
                        visible: tile.quickest && tile.online
                        spacing: 4
                        Icon {
                            anchors.verticalCenter: parent.verticalCenter
                            name: "sports_esports"
                            size: 14
                            color: Theme.protectedColor
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.width - 18
                            text: Str.lowestPing
                            color: Theme.protectedColor
                            font.pixelSize: 12
                            font.weight: 700
                            elide: Text.ElideRight
                        }
                    }
                }
            }
            Row {
                Layout.rightMargin: 16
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
                    // Figures read left to right in every language.
                    LayoutMirroring.enabled: false
                }
                Rectangle {
                    objectName: "onlineDot"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 8
                    height: 8
                    radius: 4
                    color: tile.online ? Theme.protectedColor : screen.faint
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
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        TopBar {
            Layout.fillWidth: true
            title: Str.locationsTitle
            leadingIcon: "arrow_back"
            leadingLabel: Str.back
            onLeadingClicked: Router.pop()
        }

        ContentWidth {
            Layout.fillWidth: true
            Layout.fillHeight: true
            maxWidth: ScreenWidths.locations

            ColumnLayout {
                anchors.fill: parent
                anchors.leftMargin: 20
                anchors.rightMargin: 20
                spacing: 16

                TextField {
                    id: search
                    objectName: "searchField"
                    Layout.topMargin: 4
                    Layout.fillWidth: true
                    placeholderText: Str.searchLocations
                    Accessible.name: Str.searchLocations
                    onTextEdited: screenState.setSearchText(text)
                    inputMethodHints: Qt.ImhNoPredictiveText
                    color: Theme.text
                    font.pixelSize: 16
                    // Room for the search icon at the start of the field.
                    leftPadding: Theme.fieldPaddingHorizontal + (mirrored ? 0 : 32)
                    rightPadding: Theme.fieldPaddingHorizontal + (mirrored ? 32 : 0)
                    readonly property bool mirrored: LayoutMirroring.enabled
                    topPadding: 14
                    bottomPadding: 14
                    topInset: 0
                    bottomInset: 0
                    background: Rectangle {
                        radius: Theme.fieldRadius
                        color: Theme.fieldFill
                        border.width: search.activeFocus ? Theme.fieldFocusedBorderWidth : 1
                        border.color: search.activeFocus ? Theme.fieldFocusedBorder
                                                         : Theme.fieldBorder
                        Icon {
                            anchors.left: parent.left
                            anchors.leftMargin: Theme.fieldPaddingHorizontal - 4
                            anchors.verticalCenter: parent.verticalCenter
                            name: "search"
                            size: 22
                            color: screen.muted
                        }
                    }
                }

                Item {
                    Layout.fillWidth: true
                    Layout.fillHeight: true

                    BusyIndicator {
                        objectName: "locationsLoading"
                        anchors.centerIn: parent
                        running: screenState.body === LocationsScreenState.Loading
                        visible: running
                    }

                    ErrorState {
                        objectName: "locationsError"
                        anchors.centerIn: parent
                        width: parent.width
                        visible: screenState.body === LocationsScreenState.Failed
                    }

                    ColumnLayout {
                        objectName: "noLocationsFound"
                        anchors.centerIn: parent
                        width: parent.width
                        visible: screenState.body === LocationsScreenState.Empty
                        spacing: 12

                        Icon {
                            Layout.alignment: Qt.AlignHCenter
                            name: "search_off"
                            size: 48
                            color: screen.faint
                        }
                        Text {
                            Layout.fillWidth: true
                            text: Str.noLocationsFound
                            color: screen.muted
                            font.pixelSize: 15
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.Wrap
                        }
                    }

                    ListView {
                        id: list

                        // Items made in the first moments of the list come in one after
                        // another; later ones (scrolling, searching) are simply there.
                        property bool entering: true
                        property real lastOriginY: originY

                        objectName: "locationsList"
                        anchors.fill: parent
                        visible: screenState.body === LocationsScreenState.List
                        clip: true
                        spacing: 10
                        bottomMargin: 20
                        boundsBehavior: Flickable.StopAtBounds
                        // No rows before the list first shows, so that its items come in then.
                        model: screen.listShown ? screenState.tiles : null
                        reuseItems: true
                        Accessible.role: Accessible.List
                        ScrollBar.vertical: ScrollBar {}

                        // A header that grows pushes the list's origin up; while it is in sight
                        // its top stays put and it opens downwards.
                        onOriginYChanged: {
                            const delta = originY - lastOriginY
                            lastOriginY = originY
                            if (headerItem && contentY < headerItem.y + headerItem.height)
                                contentY += delta
                        }

                        Timer {
                            id: entranceWindow
                            interval: screenState.entranceWindow
                            onTriggered: list.entering = false
                        }
                        Connections {
                            target: screen
                            function onListShownChanged() { entranceWindow.start() }
                        }

                        // Made from its file: a component declared here would be bound to
                        // this file's context, which the list's header may not use.
                        header: Qt.createComponent("TunedCard.qml")
                        delegate: LocationTile {
                            width: list.width
                            animateIn: list.entering
                        }
                    }
                }
            }
        }
    }
}

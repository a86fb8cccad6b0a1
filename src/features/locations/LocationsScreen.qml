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
                            id: tileDelegate
                            width: list.width
                            entranceDelay: list.entering
                                           ? screenState.entranceDelay(tileDelegate.index + 1) : -1
                            entranceDuration: screenState.entranceDuration
                            onActivated: screenState.pick(tileDelegate.locationId)
                        }
                    }
                }
            }
        }
    }
}

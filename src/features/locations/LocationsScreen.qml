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
    color: Theme.color.background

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
                anchors.leftMargin: Theme.spacing.s250
                anchors.rightMargin: Theme.spacing.s250
                spacing: Theme.spacing.s200

                TextField {
                    id: search
                    objectName: "searchField"
                    Layout.topMargin: Theme.spacing.s050
                    Layout.fillWidth: true
                    placeholderText: Str.searchLocations
                    Accessible.name: Str.searchLocations
                    onTextEdited: screenState.setSearchText(text)
                    inputMethodHints: Qt.ImhNoPredictiveText
                    color: Theme.color.text
                    font.pixelSize: Theme.fontSize.bodyLarge
                    // Room for the search icon at the start of the field.
                    leftPadding: Theme.size.fieldPaddingHorizontal + (mirrored ? 0 : searchIconRoom)
                    rightPadding: Theme.size.fieldPaddingHorizontal + (mirrored ? searchIconRoom : 0)
                    readonly property bool mirrored: LayoutMirroring.enabled
                    readonly property int searchIconRoom: Theme.size.iconXl + Theme.spacing.s100
                    topPadding: Theme.spacing.s175
                    bottomPadding: Theme.spacing.s175
                    topInset: 0
                    bottomInset: 0
                    background: Rectangle {
                        radius: Theme.radius.l
                        color: Theme.color.fieldFill
                        border.width: search.activeFocus ? Theme.size.borderFocused : Theme.size.border
                        border.color: search.activeFocus ? Theme.color.fieldFocusedBorder
                                                         : Theme.color.fieldBorder
                        Icon {
                            anchors.left: parent.left
                            anchors.leftMargin: Theme.size.fieldPaddingHorizontal - Theme.spacing.s050
                            anchors.verticalCenter: parent.verticalCenter
                            name: "search"
                            size: Theme.size.iconXl
                            color: Theme.color.textSecondary
                        }
                    }
                }

                Item {
                    Layout.fillWidth: true
                    Layout.fillHeight: true

                    // The loading, failed and empty bodies are made only while they show: a
                    // screen opened on a known list has none of them.
                    Loader {
                        anchors.centerIn: parent
                        active: screenState.body === LocationsScreenState.Loading
                        source: "LoadingBody.qml"
                    }

                    Loader {
                        anchors.centerIn: parent
                        width: parent.width
                        active: screenState.body === LocationsScreenState.Failed
                        source: "FailedBody.qml"
                        onLoaded: (item as FailedBody).retry.connect(screenState.retry)
                    }

                    Loader {
                        anchors.centerIn: parent
                        width: parent.width
                        active: screenState.body === LocationsScreenState.Empty
                        source: "EmptyBody.qml"
                    }

                    ListView {
                        id: list

                        // Items made in the first moments of the list come in one after
                        // another; later ones (scrolling, searching) are simply there.
                        property bool entering: true
                        // Milliseconds since the list first showed, while the items come in.
                        property real entranceClock: 0
                        property real lastOriginY: originY

                        objectName: "locationsList"
                        anchors.fill: parent
                        visible: screenState.body === LocationsScreenState.List
                        clip: true
                        spacing: Theme.spacing.s150
                        bottomMargin: Theme.spacing.s250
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

                        NumberAnimation {
                            id: entranceRun
                            target: list
                            property: "entranceClock"
                            from: 0
                            to: screenState.entranceWindow
                            duration: screenState.entranceWindow
                            onFinished: list.entering = false
                        }
                        // Once the list shows on screen: a screen made ahead, still hidden, waits.
                        function enter() {
                            if (screen.listShown && screen.visible && entering
                                    && !entranceRun.running)
                                entranceRun.start()
                        }
                        Connections {
                            target: screen
                            function onListShownChanged() { list.enter() }
                            function onVisibleChanged() { list.enter() }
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
                            entranceClock: list.entranceClock
                            onActivated: screenState.pick(tileDelegate.locationId)
                        }
                    }
                }
            }
        }
    }
}

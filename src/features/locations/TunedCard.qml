pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tolvane

// The first item of the locations list: what every server is tuned for. Closed at first; a tap
// anywhere on the card opens or closes it. The gap below it is the list's gap between items.
Item {
    id: header

    readonly property color muted: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.6)
    readonly property alias open: card.open

    width: ListView.view ? ListView.view.width : implicitWidth
    implicitHeight: card.height + (ListView.view ? ListView.view.spacing : 0)

    Rectangle {
        id: card

        property bool open: false
        property bool opened: false // once: the details stay made

        onOpenChanged: opened = opened || open

        objectName: "tunedCard"
        width: parent.width
        height: cardColumn.implicitHeight + 32
        radius: Theme.cardRadius
        color: Theme.card
        border.width: 1
        border.color: Theme.divider
        clip: true

        Behavior on height {
            NumberAnimation { duration: 200; easing.type: Easing.OutCubic }
        }

        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: card.open = !card.open
        }

        ColumnLayout {
            id: cardColumn
            x: 16
            y: 16
            width: card.width - 32
            spacing: 0

            RowLayout {
                Layout.fillWidth: true
                spacing: 12

                Rectangle {
                    Layout.preferredWidth: 40
                    Layout.preferredHeight: 40
                    radius: 12
                    color: Qt.rgba(Theme.accentOn.r, Theme.accentOn.g, Theme.accentOn.b, 0.14)
                    Icon {
                        anchors.centerIn: parent
                        name: "tune"
                        size: 22
                        color: Theme.accentOn
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignLeft
                        text: Str.tunedTitle
                        color: Theme.text
                        font.pixelSize: 15
                        font.weight: 700
                        elide: Text.ElideRight
                    }
                    Text {
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignLeft
                        text: Str.tunedSub
                        color: header.muted
                        font.pixelSize: 13
                        elide: Text.ElideRight
                    }
                }
                ToolButton {
                    objectName: "tunedChevron"
                    Layout.preferredWidth: 40
                    Layout.preferredHeight: 40
                    padding: 0
                    Accessible.name: card.open ? Str.tunedHideDetails : Str.tunedShowDetails
                    onClicked: card.open = !card.open
                    contentItem: Icon {
                        name: "expand_more"
                        color: header.muted
                        rotation: card.open ? 180 : 0
                        Behavior on rotation {
                            NumberAnimation { duration: 200; easing.type: Easing.OutCubic }
                        }
                    }
                }
            }

            // Made when the card first opens, kept afterwards.
            Loader {
                Layout.fillWidth: true
                Layout.topMargin: 16
                active: card.opened
                visible: card.open
                source: "TunedDetails.qml"
            }
        }
    }
}

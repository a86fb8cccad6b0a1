pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tolvane

// The first item of the locations list: what every server is tuned for. Closed at first; a tap
// anywhere on the card opens or closes it. The gap below it is the list's gap between items.
Item {
    id: header

    readonly property alias open: card.open

    width: ListView.view ? ListView.view.width : implicitWidth
    implicitHeight: card.height + ((ListView.view as ListView)?.spacing ?? 0)

    Rectangle {
        id: card

        property bool open: false
        property bool opened: false // once: the details stay made

        onOpenChanged: opened = opened || open

        objectName: "tunedCard"
        width: parent.width
        height: cardColumn.implicitHeight + 2 * Theme.spacing.s200
        radius: Theme.radius.xl
        color: Theme.color.card
        border.width: Theme.size.border
        border.color: Theme.color.divider
        clip: true

        Behavior on height {
            NumberAnimation { duration: Theme.motion.standard; easing.type: Easing.OutCubic }
        }

        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: card.open = !card.open
        }

        ColumnLayout {
            id: cardColumn
            x: Theme.spacing.s200
            y: Theme.spacing.s200
            width: card.width - 2 * Theme.spacing.s200
            spacing: 0

            RowLayout {
                Layout.fillWidth: true
                spacing: Theme.spacing.s150

                Rectangle {
                    Layout.preferredWidth: Theme.size.badge
                    Layout.preferredHeight: Theme.size.badge
                    radius: Theme.radius.m
                    color: Theme.tint(Theme.color.accentOn)
                    Icon {
                        anchors.centerIn: parent
                        name: "tune"
                        size: Theme.size.iconXl
                        color: Theme.color.accentOn
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: Theme.spacing.s025
                    Text {
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignLeft
                        textFormat: Text.PlainText
                        text: Str.tunedTitle
                        color: Theme.color.text
                        font.pixelSize: Theme.fontSize.body
                        font.weight: Font.Bold
                        elide: Text.ElideRight
                    }
                    Text {
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignLeft
                        textFormat: Text.PlainText
                        text: Str.tunedSub
                        color: Theme.color.textSecondary
                        font.pixelSize: Theme.fontSize.footnote
                        elide: Text.ElideRight
                    }
                }
                ToolButton {
                    objectName: "tunedChevron"
                    Layout.preferredWidth: Theme.size.badge
                    Layout.preferredHeight: Theme.size.badge
                    padding: 0
                    Accessible.name: card.open ? Str.tunedHideDetails : Str.tunedShowDetails
                    onClicked: card.open = !card.open
                    contentItem: Icon {
                        name: "expand_more"
                        color: Theme.color.textSecondary
                        rotation: card.open ? 180 : 0
                        Behavior on rotation {
                            NumberAnimation { duration: Theme.motion.standard; easing.type: Easing.OutCubic }
                        }
                    }
                }
            }

            // Made when the card first opens, kept afterwards.
            Loader {
                Layout.fillWidth: true
                Layout.topMargin: Theme.spacing.s200
                active: card.opened
                visible: card.open
                source: "TunedDetails.qml"
            }
        }
    }
}

pragma ComponentBehavior: Bound
import QtQuick
import Tolvane

// The introduction pages' illustrations, each drawn into `size` and built when its page first
// shows. Their shapes, places and motion are the artwork's own, not theme values.
QtObject {
    // The frame every illustration is drawn for.
    readonly property size size: Qt.size(311, 280)

    // A blurred-looking shadow under a rounded shape.
    component SoftShadow: Item {
        id: softShadow
        required property real radius
        Repeater {
            model: 3
            Rectangle {
                required property int index
                anchors.fill: parent
                anchors.margins: -2 * index
                anchors.topMargin: -2 * index + 4
                radius: softShadow.radius + 2 * index
                color: Theme.color.shadow
                opacity: 0.05
            }
        }
    }

    component PromiseChip: Item {
        id: chip

        required property string label
        required property int delayMs

        implicitWidth: pill.width
        implicitHeight: pill.height
        opacity: 0

        Item {
            id: mover
            width: pill.width
            height: pill.height
            y: pill.height * 0.35

            SoftShadow {
                anchors.fill: pill
                radius: pill.radius
            }
            Rectangle {
                id: pill
                width: row.implicitWidth + Theme.spacing.s300
                height: row.implicitHeight + Theme.spacing.s175
                radius: height / 2
                color: Theme.color.raised
                border.color: Theme.color.brand
                border.width: Theme.size.border

                Row {
                    id: row
                    anchors.centerIn: parent
                    spacing: Theme.spacing.s075
                    Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "check"
                        size: Theme.size.iconS
                        color: Theme.color.statusProtected
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        textFormat: Text.PlainText
                        text: chip.label
                        color: Theme.color.text
                        font.pixelSize: Theme.fontSize.footnote
                        font.weight: Font.DemiBold
                    }
                }
            }
        }

        SequentialAnimation {
            running: true
            paused: !Motion.live
            PauseAnimation { duration: chip.delayMs }
            ParallelAnimation {
                NumberAnimation { target: chip; property: "opacity"; to: 1; duration: 350; easing.type: Easing.OutCubic }
                NumberAnimation { target: mover; property: "y"; to: 0; duration: 350; easing.type: Easing.OutCubic }
            }
            SequentialAnimation {
                loops: Animation.Infinite
                NumberAnimation { target: mover; property: "y"; to: -4; duration: 2400; easing.type: Easing.InOutSine }
                NumberAnimation { target: mover; property: "y"; to: 0; duration: 2400; easing.type: Easing.InOutSine }
            }
        }
    }

    readonly property Component wolf: Component {
        Item {
            anchors.fill: parent
            Rectangle {
                id: disc
                anchors.centerIn: parent
                width: 230
                height: 230
                radius: 115
                color: Theme.color.brand
                SequentialAnimation on scale {
                    loops: Animation.Infinite
                    paused: !Motion.live
                    NumberAnimation { from: 0.85; to: 1.05; duration: 1800; easing.type: Easing.InOutSine }
                    NumberAnimation { to: 0.85; duration: 1800; easing.type: Easing.InOutSine }
                }
                SequentialAnimation on opacity {
                    loops: Animation.Infinite
                    paused: !Motion.live
                    NumberAnimation { from: 0.16; to: 0.06; duration: 1800; easing.type: Easing.InOutSine }
                    NumberAnimation { to: 0.16; duration: 1800; easing.type: Easing.InOutSine }
                }
            }
            ShieldImage {
                anchors.centerIn: parent
                size: 190
                NumberAnimation on opacity { from: 0; to: 1; duration: 500 }
                NumberAnimation on scale { from: 0.85; to: 1; duration: 600; easing.type: Easing.OutBack }
            }
        }
    }

    readonly property Component locations: Component {
        Item {
            id: flags
            anchors.fill: parent
            // Flags of the first locations; emoji, not texts.
            readonly property var rows: [["🇺🇸", "🇬🇧", "🇩🇪", "🇯🇵"], ["🇸🇬", "🇳🇱", "🇨🇦", "🇦🇺"]]

            Column {
                id: flagColumn
                anchors.centerIn: parent
                spacing: 18

                Repeater {
                    model: 2
                    Row {
                        id: flagRow
                        required property int index
                        anchors.horizontalCenter: flagColumn.horizontalCenter
                        spacing: 14
                        Repeater {
                            model: 4
                            Item {
                                id: cell
                                required property int index
                                width: flag.implicitWidth
                                height: flag.implicitHeight
                                Text {
                                    id: flag
                                    textFormat: Text.PlainText
                                    text: flags.rows[flagRow.index][cell.index]
                                    font.family: "Noto Color Emoji"
                                    font.pixelSize: Theme.fontSize.hero
                                    opacity: 0
                                    x: width * 0.4
                                    SequentialAnimation {
                                        running: true
                                        PauseAnimation { duration: cell.index * 90 + flagRow.index * 360 }
                                        ParallelAnimation {
                                            NumberAnimation { target: flag; property: "opacity"; to: 1; duration: 350 }
                                            NumberAnimation { target: flag; property: "x"; to: 0; duration: 350; easing.type: Easing.OutCubic }
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
                Icon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: "bolt"
                    size: 44
                    color: Theme.color.amber
                    SequentialAnimation on scale {
                        loops: Animation.Infinite
                        paused: !Motion.live
                        NumberAnimation { from: 0.9; to: 1.1; duration: 900; easing.type: Easing.InOutSine }
                        NumberAnimation { from: 1.1; to: 0.9; duration: 900; easing.type: Easing.InOutSine }
                    }
                }
            }
        }
    }

    readonly property Component privacy: Component {
        Item {
            anchors.fill: parent
            Rectangle {
                anchors.centerIn: parent
                width: 248
                height: 248
                radius: 124
                color: Theme.color.brand
                opacity: 0.07
            }
            Rectangle {
                anchors.centerIn: parent
                width: 184
                height: 184
                radius: 92
                color: Theme.color.brand
                opacity: 0.12
                SequentialAnimation on scale {
                    loops: Animation.Infinite
                    paused: !Motion.live
                    NumberAnimation { from: 0.96; to: 1.04; duration: 2200; easing.type: Easing.InOutSine }
                    NumberAnimation { from: 1.04; to: 0.96; duration: 2200; easing.type: Easing.InOutSine }
                }
            }
            Item {
                id: lockBox
                anchors.centerIn: parent
                width: 96
                height: 96
                NumberAnimation on opacity { from: 0; to: 1; duration: 350 }
                NumberAnimation on scale { from: 0.7; to: 1; duration: 500; easing.type: Easing.OutBack }

                SoftShadow {
                    anchors.fill: parent
                    radius: 28
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 28
                    color: Theme.color.splashTop
                    Icon {
                        anchors.centerIn: parent
                        name: "lock"
                        size: 46
                        color: Theme.color.amber
                    }
                }
            }
            PromiseChip {
                x: 0
                y: 34
                label: Str.onb3ChipLogs
                delayMs: 250
            }
            PromiseChip {
                x: parent.width - implicitWidth
                y: 120
                label: Str.onb3ChipTrackers
                delayMs: 400
            }
            PromiseChip {
                x: 12
                y: parent.height - implicitHeight - 24
                label: Str.onb3ChipIp
                delayMs: 550
            }
        }
    }
}

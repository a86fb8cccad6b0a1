pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Tolvane
import Tolvane.Home

// The big round button: a face of 170 inside rings of 200 and 220. Its face, text and colour
// follow the tunnel's phase; the whole face takes the tap in every phase.
AbstractButton {
    id: control

    required property int phase
    required property bool quickMode
    required property string label
    required property string hint
    // The time connected, while connected.
    required property string elapsed

    readonly property bool busy: phase === HomeScreenState.Connecting
                                 || phase === HomeScreenState.Disconnecting
    readonly property bool connected: phase === HomeScreenState.Connected
    readonly property color tone: connected ? Theme.protectedColor
                                : phase === HomeScreenState.Error ? Theme.notProtectedColor
                                : Theme.inProgressColor
    implicitWidth: 220
    implicitHeight: 220
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus

    Accessible.role: Accessible.Button
    Accessible.name: connected ? label + ", " + elapsed : hint !== "" ? label + ", " + hint : label
    Accessible.onPressAction: control.clicked()

    // Connected: a slow breath, back to rest when it stops.
    SequentialAnimation on scale {
        running: control.connected
        loops: Animation.Infinite
        alwaysRunToEnd: true
        NumberAnimation { from: 1; to: 1.03; duration: 2000; easing.type: Easing.InOutSine }
        NumberAnimation { from: 1.03; to: 1; duration: 2000; easing.type: Easing.InOutSine }
    }

    background: Item {
        // Outer halo, 220.
        Rectangle {
            anchors.centerIn: parent
            width: 220
            height: 220
            radius: width / 2
            color: Qt.rgba(control.tone.r, control.tone.g, control.tone.b, Theme.dark ? 0.12 : 0.08)
            Behavior on color { ColorAnimation { duration: 250 } }
        }
        // Ring, 200: dark navy while idle, the phase's colour otherwise.
        Rectangle {
            anchors.centerIn: parent
            width: 200
            height: 200
            radius: width / 2
            color: control.phase === HomeScreenState.Disconnected
                   ? Theme.splashTop
                   : Qt.rgba(control.tone.r, control.tone.g, control.tone.b, 0.22)
            border.width: Theme.dark && control.phase === HomeScreenState.Disconnected ? 1 : 0
            border.color: Qt.rgba(1, 1, 1, 0.12)
            Behavior on color { ColorAnimation { duration: 250 } }
        }
        // The spinning progress ring while connecting or disconnecting.
        Canvas {
            id: spinner
            objectName: "progressRing"
            readonly property color stroke: control.tone
            anchors.centerIn: parent
            width: 204
            height: 204
            visible: control.busy
            onStrokeChanged: requestPaint()
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                ctx.lineWidth = 5
                ctx.lineCap = "round"
                ctx.strokeStyle = stroke
                ctx.beginPath()
                ctx.arc(width / 2, height / 2, width / 2 - 5, -Math.PI / 2, Math.PI / 8)
                ctx.stroke()
            }
            RotationAnimator on rotation {
                running: spinner.visible
                from: 0
                to: 360
                duration: 1100
                loops: Animation.Infinite
            }
        }
        // The face, 170.
        Rectangle {
            anchors.centerIn: parent
            width: 170
            height: 170
            radius: width / 2
            gradient: Gradient {
                GradientStop { position: 0; color: Qt.lighter(control.tone, 1.18) }
                GradientStop { position: 1; color: Qt.darker(control.tone, 1.12) }
            }
            // Pressed and hovered feedback over the whole face.
            Rectangle {
                anchors.fill: parent
                radius: width / 2
                color: "black"
                opacity: control.down ? 0.16 : control.hovered ? 0.06 : 0
            }
            // Keyboard focus.
            Rectangle {
                anchors.centerIn: parent
                width: parent.width + 8
                height: width
                radius: width / 2
                color: "transparent"
                border.width: 2
                border.color: control.tone
                visible: control.visualFocus
            }
        }
    }

    contentItem: Item {
        // Disconnected, connecting, disconnecting and error: an icon, the text, maybe a second
        // line.
        Column {
            anchors.centerIn: parent
            width: 150
            spacing: 4
            visible: !control.connected

            Icon {
                anchors.horizontalCenter: parent.horizontalCenter
                name: control.phase === HomeScreenState.Error ? "refresh"
                    : control.quickMode ? "bolt" : "power_settings_new"
                size: 44
                color: "white"
            }
            Text {
                objectName: "connectLabel"
                width: parent.width
                text: control.label
                color: "white"
                font.pixelSize: 17
                font.weight: 700
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
            Text {
                objectName: "connectHint"
                width: parent.width
                visible: control.hint !== ""
                text: control.hint
                color: Qt.rgba(1, 1, 1, 0.78)
                font.pixelSize: 13
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
            }
        }

        // Connected: the shield, the word, and the time since the tunnel came up.
        Column {
            objectName: "connectedContent"
            anchors.centerIn: parent
            width: 150
            spacing: 2
            visible: control.connected

            Icon {
                anchors.horizontalCenter: parent.horizontalCenter
                name: "shield"
                size: 40
                color: "white"
            }
            Text {
                width: parent.width
                text: control.label
                color: "white"
                font.pixelSize: 16
                font.weight: 700
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
            }
            Text {
                objectName: "elapsedTime"
                width: parent.width
                // Always left to right, also inside a right-to-left layout.
                text: "\u200E" + control.elapsed
                color: "white"
                font.pixelSize: 22
                font.weight: 600
                horizontalAlignment: Text.AlignHCenter
            }
        }
    }
}

pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Tolvane
import Tolvane.Home

// The big round button: a face inside a ring and a halo. Its face, text and colour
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
    readonly property color tone: connected ? Theme.color.statusProtected
                                : phase === HomeScreenState.Error ? Theme.color.statusNotProtected
                                : Theme.color.statusInProgress
    implicitWidth: Theme.size.connectHalo
    implicitHeight: Theme.size.connectHalo
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus

    Accessible.role: Accessible.Button
    Accessible.name: connected ? label + ", " + elapsed : hint !== "" ? label + ", " + hint : label
    Accessible.onPressAction: control.clicked()

    // Connected: a slow breath, back to rest when it stops.
    SequentialAnimation on scale {
        running: control.connected
        paused: running && !Motion.live
        loops: Animation.Infinite
        alwaysRunToEnd: true
        NumberAnimation { from: 1; to: Theme.size.breath; duration: Theme.motion.breath; easing.type: Easing.InOutSine }
        NumberAnimation { from: Theme.size.breath; to: 1; duration: Theme.motion.breath; easing.type: Easing.InOutSine }
    }

    // Its parts name each other by id, so the control builds it at once.
    background: Item { // qmllint disable deferred-property-id
        // The outer halo.
        Rectangle {
            anchors.centerIn: parent
            width: Theme.size.connectHalo
            height: Theme.size.connectHalo
            radius: width / 2
            color: control.tone
            opacity: Theme.dark ? Theme.opacity.haloDark : Theme.opacity.haloLight
            Behavior on color { ColorAnimation { duration: Theme.motion.colour } }
        }
        // The ring: dark navy while idle, the phase's colour otherwise.
        Rectangle {
            readonly property bool idle: control.phase === HomeScreenState.Disconnected

            anchors.centerIn: parent
            width: Theme.size.connectRing
            height: Theme.size.connectRing
            radius: width / 2
            color: idle ? Theme.color.splashTop : Theme.tint(control.tone)
            border.width: Theme.dark && idle ? Theme.size.border : 0
            border.color: Theme.color.divider
            Behavior on color { ColorAnimation { duration: Theme.motion.colour } }
        }
        // The spinning progress ring while connecting or disconnecting.
        Canvas {
            id: spinner
            objectName: "progressRing"
            readonly property color stroke: control.tone
            anchors.centerIn: parent
            width: Theme.size.connectRing + 2 * Theme.size.borderFocused
            height: width
            visible: control.busy
            onStrokeChanged: requestPaint()
            onPaint: {
                const ctx = getContext("2d")
                const stroke = Theme.size.progressStroke
                ctx.reset()
                ctx.lineWidth = stroke
                ctx.lineCap = "round"
                ctx.strokeStyle = spinner.stroke
                ctx.beginPath()
                ctx.arc(width / 2, height / 2, width / 2 - stroke, -Math.PI / 2, Math.PI / 8)
                ctx.stroke()
            }
            RotationAnimator on rotation {
                running: spinner.visible
                from: 0
                to: 360
                duration: Theme.motion.spin
                loops: Animation.Infinite
            }
        }
        // The face.
        Rectangle {
            anchors.centerIn: parent
            width: Theme.size.connectFace
            height: Theme.size.connectFace
            radius: width / 2
            gradient: Gradient {
                GradientStop { position: 0; color: Theme.faceTop(control.tone) }
                GradientStop { position: 1; color: Theme.faceBottom(control.tone) }
            }
            // Pressed and hovered feedback over the whole face.
            Rectangle {
                anchors.fill: parent
                radius: width / 2
                color: Theme.color.shadow
                opacity: control.down ? Theme.opacity.facePressed : control.hovered ? Theme.opacity.faceHovered : 0
            }
            // Keyboard focus.
            Rectangle {
                anchors.centerIn: parent
                width: parent.width + Theme.spacing.s100
                height: width
                radius: width / 2
                color: "transparent"
                border.width: Theme.size.borderFocused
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
            width: Theme.size.connectFace - 2 * Theme.spacing.s150
            spacing: Theme.spacing.s050
            visible: !control.connected

            Icon {
                anchors.horizontalCenter: parent.horizontalCenter
                name: control.phase === HomeScreenState.Error ? "refresh"
                    : control.quickMode ? "bolt" : "power_settings_new"
                size: Theme.fontSize.hero
                color: Theme.color.onPrimary
            }
            Text {
                objectName: "connectLabel"
                width: parent.width
                textFormat: Text.PlainText
                text: control.label
                color: Theme.color.onPrimary
                font.pixelSize: Theme.fontSize.button
                font.weight: Font.Bold
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
            Text {
                objectName: "connectHint"
                width: parent.width
                visible: control.hint !== ""
                textFormat: Text.PlainText
                text: control.hint
                color: Theme.color.onPrimary
                opacity: Theme.opacity.hint
                font.pixelSize: Theme.fontSize.footnote
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
            }
        }

        // Connected: the shield, the word, and the time since the tunnel came up.
        Column {
            objectName: "connectedContent"
            anchors.centerIn: parent
            width: Theme.size.connectFace - 2 * Theme.spacing.s150
            spacing: Theme.spacing.s025
            visible: control.connected

            Icon {
                anchors.horizontalCenter: parent.horizontalCenter
                name: "shield"
                size: Theme.size.iconHero
                color: Theme.color.onPrimary
            }
            Text {
                width: parent.width
                textFormat: Text.PlainText
                text: control.label
                color: Theme.color.onPrimary
                font.pixelSize: Theme.fontSize.bodyLarge
                font.weight: Font.Bold
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
            }
            Text {
                objectName: "elapsedTime"
                width: parent.width
                textFormat: Text.PlainText
                // Always left to right, also inside a right-to-left layout.
                text: "\u200E" + control.elapsed
                color: Theme.color.onPrimary
                font.pixelSize: Theme.fontSize.timer
                font.weight: Font.DemiBold
                horizontalAlignment: Text.AlignHCenter
            }
        }
    }
}

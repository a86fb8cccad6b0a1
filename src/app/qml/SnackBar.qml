pragma ComponentBehavior: Bound
import QtQuick
import Tolvane

// A floating transient message at the bottom of the window.
Rectangle {
    id: snack

    function show(message) {
        label.text = message
        snack.opacity = 1
        hideTimer.restart()
    }

    objectName: "snackBar"
    // Announced when it appears.
    Accessible.role: Accessible.AlertMessage
    Accessible.name: label.text
    width: Math.min(parent.width - 2 * Theme.spacing.s200,
                    Math.max(label.implicitWidth + 2 * Theme.spacing.s300, Theme.size.snackBarMinWidth))
    height: label.implicitHeight + 2 * Theme.spacing.s175
    radius: Theme.radius.m
    color: Theme.color.snackBarBackground
    opacity: 0
    visible: opacity > 0

    Behavior on opacity {
        NumberAnimation { duration: Theme.motion.fast }
    }

    Text {
        id: label
        textFormat: Text.PlainText
        anchors.fill: parent
        anchors.leftMargin: Theme.spacing.s300
        anchors.rightMargin: Theme.spacing.s300
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
        color: Theme.color.snackBarText
        font.pixelSize: Theme.fontSize.body
    }

    Timer {
        id: hideTimer
        interval: Theme.motion.snackBar
        onTriggered: snack.opacity = 0
    }
}

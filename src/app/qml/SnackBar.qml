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
    width: Math.min(parent.width - 32, Math.max(label.implicitWidth + 48, 280))
    height: label.implicitHeight + 28
    radius: Theme.snackBarRadius
    color: Theme.snackBarBackground
    opacity: 0
    visible: opacity > 0

    Behavior on opacity {
        NumberAnimation { duration: 150 }
    }

    Text {
        id: label
        anchors.fill: parent
        anchors.leftMargin: 24
        anchors.rightMargin: 24
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
        color: Theme.snackBarText
        font.pixelSize: Theme.snackBarTextSize
    }

    Timer {
        id: hideTimer
        interval: 4000
        onTriggered: snack.opacity = 0
    }
}

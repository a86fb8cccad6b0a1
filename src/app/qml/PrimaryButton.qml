import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Tolvane

// The filled button: full width, 56 high, fully rounded; a spinner replaces the label while
// `busy`.
Button {
    id: control

    property bool busy: false

    implicitHeight: Theme.buttonHeight
    topInset: 0
    bottomInset: 0
    leftInset: 0
    rightInset: 0
    padding: 0

    contentItem: Item {
        Text {
            anchors.centerIn: parent
            visible: !control.busy
            text: control.text
            color: Theme.onPrimary
            font.pixelSize: Theme.buttonLabelSize
            font.weight: Theme.buttonLabelWeight
        }
        BusyIndicator {
            anchors.centerIn: parent
            width: 28
            height: 28
            visible: control.busy
            running: control.busy
            Material.accent: Theme.onPrimary
        }
    }

    background: Rectangle {
        radius: Theme.buttonRadius
        color: Theme.primary
        opacity: control.enabled ? (control.down ? 0.85 : 1) : 0.45
    }
}

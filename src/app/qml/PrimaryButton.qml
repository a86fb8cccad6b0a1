pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Tolvane

// The filled button: full width, fully rounded; a spinner replaces the label while `busy`.
Button {
    id: control

    property bool busy: false

    implicitHeight: Theme.size.button
    topInset: 0
    bottomInset: 0
    leftInset: 0
    rightInset: 0
    padding: 0

    contentItem: Item {
        Text {
            anchors.centerIn: parent
            visible: !control.busy
            textFormat: Text.PlainText
            text: control.text
            color: Theme.color.onPrimary
            font.pixelSize: Theme.fontSize.button
            font.weight: Font.DemiBold
        }
        BusyIndicator {
            anchors.centerIn: parent
            width: Theme.size.spinnerM
            height: Theme.size.spinnerM
            visible: control.busy
            running: control.busy
            Material.accent: Theme.color.onPrimary
        }
    }

    background: Rectangle {
        radius: Theme.radius.xxl
        color: Theme.color.primary
        opacity: control.enabled ? (control.down ? Theme.opacity.buttonPressed : 1) : Theme.opacity.disabled
    }
}

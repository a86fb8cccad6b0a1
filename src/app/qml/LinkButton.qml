import QtQuick
import QtQuick.Controls
import Tolvane

// A text button in the accent of the theme.
Button {
    id: control

    property real fontSize: Theme.textButtonLabelSize
    property color labelColor: Theme.textButtonLabel

    flat: true
    topInset: 0
    bottomInset: 0
    leftPadding: 8
    rightPadding: 8
    topPadding: 6
    bottomPadding: 6

    contentItem: Text {
        text: control.text
        color: control.labelColor
        font.pixelSize: control.fontSize
        font.weight: Theme.textButtonLabelWeight
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        opacity: control.enabled ? 1 : 0.45
    }

    background: Rectangle {
        radius: height / 2
        color: control.labelColor
        opacity: control.down ? 0.16 : control.hovered ? 0.08 : 0
    }
}

pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Tolvane

// A text button in the accent of the theme.
Button {
    id: control

    property real fontSize: Theme.fontSize.body
    property color labelColor: Theme.color.textButtonLabel

    flat: true
    topInset: 0
    bottomInset: 0
    leftPadding: Theme.spacing.s100
    rightPadding: Theme.spacing.s100
    topPadding: Theme.spacing.s075
    bottomPadding: Theme.spacing.s075

    contentItem: Text {
        textFormat: Text.PlainText
        text: control.text
        color: control.labelColor
        font.pixelSize: control.fontSize
        font.weight: Font.DemiBold
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        opacity: control.enabled ? 1 : Theme.opacity.disabled
    }

    background: Rectangle {
        radius: height / 2
        color: control.labelColor
        opacity: control.down ? Theme.opacity.linkPressed : control.hovered ? Theme.opacity.linkHovered : 0
    }
}

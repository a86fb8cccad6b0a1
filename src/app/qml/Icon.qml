pragma ComponentBehavior: Bound
import QtQuick
import Tolvane

// A glyph of the Material Design icon font.
Text {
    id: icon

    required property string name
    property real size: Theme.size.icon

    width: size
    height: size
    font.family: "Material Icons"
    font.pixelSize: size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    textFormat: Text.PlainText
    text: Icons.glyph(icon.name)
    color: Theme.color.text
    Accessible.ignored: true
}

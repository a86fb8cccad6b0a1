import QtQuick
import Tolvane

// A glyph of the Material Design icon font.
Text {
    property string name
    property real size: 24

    width: size
    height: size
    font.family: "Material Icons"
    font.pixelSize: size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    text: Icons.glyph(name)
    color: Theme.text
    Accessible.ignored: true
}

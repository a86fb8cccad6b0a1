pragma ComponentBehavior: Bound
import QtQuick
import Tolvane

// A small rounded label in one colour, on a location tile.
Rectangle {
    id: pill

    property string text
    property color tone: Theme.color.text

    width: pillText.implicitWidth + 2 * Theme.spacing.s100
    height: Theme.size.pill
    radius: height / 2
    color: Theme.tint(tone)

    Text {
        id: pillText
        anchors.centerIn: parent
        textFormat: Text.PlainText
        text: pill.text
        // On the light page the tone itself is too pale to read; a deeper shade of it is.
        color: Theme.dark ? pill.tone : Theme.deepened(pill.tone)
        font.pixelSize: Theme.fontSize.caption
        font.weight: Font.Bold
    }
}

pragma ComponentBehavior: Bound
import QtQuick
import Tolvane

// Stands where a screen of a later delivery belongs, and for a location no route matches:
// it names the location, so that it is plainly not a finished screen.
Rectangle {
    id: screen

    required property string location

    objectName: "unbuiltScreen"
    color: Theme.color.background

    Column {
        anchors.centerIn: parent
        spacing: Theme.spacing.s150

        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "construction"
            size: Theme.size.iconHero
            color: Theme.color.accentOn
        }
        Text {
            objectName: "unbuiltLocation"
            anchors.horizontalCenter: parent.horizontalCenter
            text: screen.location
            color: Theme.color.text
            font.pixelSize: Theme.fontSize.button
            font.family: "monospace"
        }
    }
}

import QtQuick
import Tolvane

// Stands where a screen of a later delivery belongs, and for a location no route matches:
// it names the location, so that it is plainly not a finished screen.
Rectangle {
    id: screen

    required property string location

    objectName: "unbuiltScreen"
    color: Theme.background

    Column {
        anchors.centerIn: parent
        spacing: 12

        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "construction"
            size: 48
            color: Theme.accentOn
        }
        Text {
            objectName: "unbuiltLocation"
            anchors.horizontalCenter: parent.horizontalCenter
            text: screen.location
            color: Theme.text
            font.pixelSize: 17
            font.family: "monospace"
        }
    }
}

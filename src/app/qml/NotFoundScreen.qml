pragma ComponentBehavior: Bound
import QtQuick
import Tolvane

// The page for a location that no route matches, or whose redirects did not settle: says so and
// names the location.
Rectangle {
    id: screen

    required property string location

    objectName: "notFoundScreen"
    color: Theme.color.background

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 2 * Theme.spacing.s300, implicitWidth)
        spacing: Theme.spacing.s150

        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "explore_off"
            size: Theme.size.iconHero
            color: Theme.color.accentOn
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            textFormat: Text.PlainText
            text: Str.pageNotFound
            color: Theme.color.text
            font.pixelSize: Theme.fontSize.title
            font.weight: Font.Bold
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Text {
            objectName: "notFoundLocation"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(implicitWidth, parent.width)
            // A link from outside: shown as it came, never as markup.
            text: screen.location
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            color: Theme.color.textSecondary
            font.pixelSize: Theme.fontSize.button
            font.family: "monospace"
            LayoutMirroring.enabled: false
        }
    }
}

pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tolvane

// The app bar: a leading control when `leadingIcon` is set, then the title, on the page colour.
Rectangle {
    id: bar

    property string title
    property string leadingIcon
    signal leadingClicked

    implicitHeight: Theme.size.appBar
    color: Theme.color.background

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: bar.leadingIcon ? Theme.spacing.s050 : Theme.spacing.s200
        anchors.rightMargin: Theme.spacing.s200
        spacing: Theme.spacing.s050

        ToolButton {
            objectName: "topBarLeading"
            visible: bar.leadingIcon !== ""
            onClicked: bar.leadingClicked()
            contentItem: Icon {
                name: bar.leadingIcon
                color: Theme.color.text
            }
        }
        Text {
            Layout.fillWidth: true
            text: bar.title
            color: Theme.color.text
            font.pixelSize: Theme.fontSize.title
            font.weight: Font.Bold
            elide: Text.ElideRight
            Accessible.role: Accessible.Heading
        }
    }
}

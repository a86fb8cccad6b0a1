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

    implicitHeight: 56
    color: Theme.background

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: bar.leadingIcon ? 4 : 16
        anchors.rightMargin: 16
        spacing: 4

        ToolButton {
            objectName: "topBarLeading"
            visible: bar.leadingIcon !== ""
            onClicked: bar.leadingClicked()
            contentItem: Icon {
                name: bar.leadingIcon
                color: Theme.text
            }
        }
        Text {
            Layout.fillWidth: true
            text: bar.title
            color: Theme.text
            font.pixelSize: Theme.appBarTitleSize
            font.weight: Theme.appBarTitleWeight
            elide: Text.ElideRight
            Accessible.role: Accessible.Heading
        }
    }
}

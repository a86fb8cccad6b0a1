pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tolvane

// The app bar: a leading control when `leadingIcon` is set, then the title, on the page colour;
// items declared inside it stand at its end.
Rectangle {
    id: bar

    property string title
    property string leadingIcon
    // What the leading control does, for assistive technology.
    property string leadingLabel: leadingIcon === "close" ? Str.close : Str.back
    default property alias actions: actionRow.data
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
            Accessible.name: bar.leadingLabel
            onClicked: bar.leadingClicked()
            // The flip refers to the glyph by id, so the button builds it at once.
            contentItem: Icon { // qmllint disable deferred-property-id
                id: leadingGlyph
                name: bar.leadingIcon
                color: Theme.color.text
                // A back arrow points the way the reading goes.
                transform: Scale {
                    origin.x: leadingGlyph.width / 2
                    xScale: bar.leadingIcon === "arrow_back" && bar.LayoutMirroring.enabled ? -1 : 1
                }
            }
        }
        Text {
            Layout.fillWidth: true
            textFormat: Text.PlainText
            text: bar.title
            color: Theme.color.text
            font.pixelSize: Theme.fontSize.title
            font.weight: Font.Bold
            elide: Text.ElideRight
            Accessible.role: Accessible.Heading
        }
        Row {
            id: actionRow
            Layout.alignment: Qt.AlignVCenter
        }
    }
}

pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Tolvane

// The list could not be fetched: say so and offer to try again.
ColumnLayout {
    id: body

    // The retry button was pressed.
    signal retry

    objectName: "locationsError"
    spacing: Theme.spacing.s150

    Icon {
        Layout.alignment: Qt.AlignHCenter
        name: "cloud_off"
        size: Theme.size.iconHero
        color: Theme.color.textSubtle
    }
    Text {
        Layout.alignment: Qt.AlignHCenter
        Layout.fillWidth: true
        Layout.leftMargin: Theme.spacing.s500
        Layout.rightMargin: Theme.spacing.s500
        textFormat: Text.PlainText
        text: Str.locationsError
        color: Theme.color.textSecondary
        font.pixelSize: Theme.fontSize.body
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }
    LinkButton {
        objectName: "retryButton"
        Layout.alignment: Qt.AlignHCenter
        text: Str.retry
        Accessible.name: Str.retry
        onClicked: body.retry()
    }
}

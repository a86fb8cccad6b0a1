pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Tolvane

// The open tuned card: what the servers are tuned for, one row each.
ColumnLayout {
    id: details

    readonly property color muted: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.6)

    objectName: "tunedDetails"
    spacing: 14

    Rectangle {
        Layout.fillWidth: true
        Layout.preferredHeight: Theme.dividerThickness
        color: Theme.divider
    }
    Detail {
        Layout.fillWidth: true
        icon: "sports_esports"
        title: Str.tunedGameTitle
        body: Str.tunedGameBody
    }
    Detail {
        Layout.fillWidth: true
        icon: "live_tv"
        title: Str.tunedDnsTitle
        body: Str.tunedDnsBody
    }
    Detail {
        Layout.fillWidth: true
        icon: "speed"
        title: Str.tunedQueueTitle
        body: Str.tunedQueueBody
    }
    Detail {
        Layout.fillWidth: true
        icon: "checklist"
        title: Str.tunedIpTitle
        body: Str.tunedIpBody
    }

    component Detail: RowLayout {
        id: detail

        required property string icon
        required property string title
        required property string body

        spacing: 12

        Icon {
            Layout.alignment: Qt.AlignTop
            name: detail.icon
            size: 20
            color: Theme.accentOn
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignLeft
                text: detail.title
                color: Theme.text
                font.pixelSize: 14
                font.weight: 600
                wrapMode: Text.Wrap
            }
            Text {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignLeft
                text: detail.body
                color: details.muted
                font.pixelSize: 13
                wrapMode: Text.Wrap
            }
        }
    }
}

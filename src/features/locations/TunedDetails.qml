pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Tolvane

// The open tuned card: what the servers are tuned for, one row each.
ColumnLayout {
    id: details

    objectName: "tunedDetails"
    spacing: Theme.spacing.s175

    Rectangle {
        Layout.fillWidth: true
        Layout.preferredHeight: Theme.size.border
        color: Theme.color.divider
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

        spacing: Theme.spacing.s150

        Icon {
            Layout.alignment: Qt.AlignTop
            name: detail.icon
            size: Theme.size.iconL
            color: Theme.color.accentOn
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: Theme.spacing.s025
            Text {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignLeft
                textFormat: Text.PlainText
                text: detail.title
                color: Theme.color.text
                font.pixelSize: Theme.fontSize.label
                font.weight: Font.DemiBold
                wrapMode: Text.Wrap
            }
            Text {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignLeft
                textFormat: Text.PlainText
                text: detail.body
                color: Theme.color.textSecondary
                font.pixelSize: Theme.fontSize.footnote
                wrapMode: Text.Wrap
            }
        }
    }
}

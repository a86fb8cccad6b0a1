pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tolvane
import Tolvane.Privacy

// What the service collects and never collects. First-run mode ends with the consent and the
// continue button; review mode (from the settings) only reads, with a back arrow.
Rectangle {
    id: screen

    // Review mode, opened from the settings.
    required property bool fromSettings

    objectName: "privacyNoticeScreen"
    color: Theme.color.background

    PrivacyNoticeState {
        id: screenState
    }

    component GlanceColumn: ColumnLayout {
        id: glance

        required property string title
        required property string icon
        required property color tint
        required property var items // the texts, one a line
        required property string bullet // an icon's name, or empty for a dot

        spacing: Theme.spacing.s100

        RowLayout {
            spacing: Theme.spacing.s075
            Icon {
                name: glance.icon
                size: Theme.size.iconM
                color: glance.tint
            }
            Text {
                Layout.fillWidth: true
                textFormat: Text.PlainText
                text: glance.title
                color: glance.tint
                font.pixelSize: Theme.fontSize.footnote
                font.weight: Font.ExtraBold
                elide: Text.ElideRight
            }
        }
        Repeater {
            model: glance.items
            RowLayout {
                id: glanceItem
                required property string modelData
                Layout.fillWidth: true
                spacing: Theme.spacing.s100
                Item {
                    Layout.preferredWidth: Theme.size.iconXs
                    Layout.preferredHeight: Theme.size.iconXs
                    Layout.alignment: Qt.AlignTop
                    Icon {
                        anchors.centerIn: parent
                        visible: glance.bullet !== ""
                        name: glance.bullet
                        size: Theme.size.iconXs
                        color: glance.tint
                    }
                    Rectangle {
                        anchors.centerIn: parent
                        visible: glance.bullet === ""
                        width: Theme.size.bulletS
                        height: Theme.size.bulletS
                        radius: width / 2
                        color: glance.tint
                    }
                }
                Text {
                    Layout.fillWidth: true
                    textFormat: Text.PlainText
                    text: glanceItem.modelData
                    color: Theme.color.text
                    font.pixelSize: Theme.fontSize.footnote
                    wrapMode: Text.Wrap
                }
            }
        }
    }

    component GlanceCard: Rectangle {
        implicitHeight: glanceRow.implicitHeight + 2 * Theme.spacing.s200
        radius: Theme.radius.xl
        color: Theme.color.card

        RowLayout {
            id: glanceRow
            anchors.fill: parent
            anchors.margins: Theme.spacing.s200
            spacing: Theme.spacing.s200

            GlanceColumn {
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.alignment: Qt.AlignTop
                title: Str.privacyGlanceCollect
                icon: "inventory_2"
                tint: Theme.color.accentOn
                items: Str.privacyGlanceCollectItems
                bullet: ""
            }
            Rectangle {
                Layout.preferredWidth: Theme.size.border
                Layout.preferredHeight: Theme.size.glanceDivider
                Layout.alignment: Qt.AlignVCenter
                color: Theme.color.divider
            }
            GlanceColumn {
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.alignment: Qt.AlignTop
                title: Str.privacyGlanceNever
                icon: "shield"
                tint: Theme.color.statusProtected
                items: Str.privacyGlanceNeverItems
                bullet: "check"
            }
        }
    }

    // One section: `never` sections list with green checks, `collect` ones with accent dots.
    component Section: Rectangle {
        id: section

        required property string icon
        required property string title
        required property var items // [{label, detail}]
        property bool never: false
        readonly property color tone: never ? Theme.color.statusProtected : Theme.color.accentOn

        implicitHeight: sectionColumn.implicitHeight + 2 * Theme.spacing.s200
        radius: Theme.radius.xl
        color: Theme.color.card

        ColumnLayout {
            id: sectionColumn
            anchors.fill: parent
            anchors.margins: Theme.spacing.s200
            spacing: Theme.spacing.s150

            RowLayout {
                spacing: Theme.spacing.s150
                Rectangle {
                    Layout.preferredWidth: Theme.size.badgeS
                    Layout.preferredHeight: Theme.size.badgeS
                    radius: Theme.radius.s
                    color: Theme.tint(section.tone)
                    Icon {
                        anchors.centerIn: parent
                        name: section.icon
                        size: Theme.size.iconM
                        color: section.tone
                    }
                }
                Text {
                    Layout.fillWidth: true
                    verticalAlignment: Text.AlignVCenter
                    textFormat: Text.PlainText
                    text: section.title
                    color: Theme.color.text
                    font.pixelSize: Theme.fontSize.body
                    font.weight: Font.Bold
                    wrapMode: Text.Wrap
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
            }
            Repeater {
                model: section.items
                RowLayout {
                    id: item
                    required property var modelData
                    readonly property bool hasDetail: (modelData.detail || "") !== ""
                    Layout.fillWidth: true
                    spacing: Theme.spacing.s150
                    Item {
                        Layout.preferredWidth: Theme.size.iconM
                        Layout.preferredHeight: Theme.size.iconM
                        Layout.alignment: Qt.AlignTop
                        Icon {
                            anchors.centerIn: parent
                            visible: section.never
                            name: "check_circle"
                            size: Theme.size.iconM
                            color: section.tone
                        }
                        Rectangle {
                            anchors.centerIn: parent
                            visible: !section.never
                            width: Theme.size.bullet
                            height: Theme.size.bullet
                            radius: width / 2
                            color: section.tone
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: Theme.spacing.s025
                        Text {
                            Layout.fillWidth: true
                            textFormat: Text.PlainText
                            text: item.modelData.label
                            color: Theme.color.text
                            font.pixelSize: Theme.fontSize.label
                            font.weight: item.hasDetail ? Font.Bold : Font.DemiBold
                            wrapMode: Text.Wrap
                        }
                        Text {
                            Layout.fillWidth: true
                            visible: item.hasDetail
                            textFormat: Text.PlainText
                            text: item.modelData.detail || ""
                            color: Theme.color.textDetail
                            font.pixelSize: Theme.fontSize.footnote
                            wrapMode: Text.Wrap
                        }
                    }
                }
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        TopBar {
            Layout.fillWidth: true
            title: Str.privacyNoticeTitle
            leadingIcon: screen.fromSettings ? "arrow_back" : ""
            leadingLabel: Str.back
            onLeadingClicked: Router.pop()
        }

        ContentWidth {
            Layout.fillWidth: true
            Layout.fillHeight: true
            maxWidth: ScreenWidths.privacyNotice

            Flickable {
                id: list
                objectName: "privacyList"
                anchors.fill: parent
                anchors.bottomMargin: consent.visible ? consent.height + Theme.spacing.s250 : 0
                contentHeight: content.implicitHeight + 2 * Theme.spacing.s200
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}

                ColumnLayout {
                    id: content
                    x: Theme.spacing.s250
                    y: Theme.spacing.s100
                    width: list.width - 2 * Theme.spacing.s250
                    spacing: Theme.spacing.s200

                    Text {
                        Layout.fillWidth: true
                        textFormat: Text.PlainText
                        text: Str.privacyNoticeIntro
                        color: Theme.color.textSecondary
                        font.pixelSize: Theme.fontSize.body
                        lineHeight: 1.45
                        wrapMode: Text.Wrap
                    }
                    GlanceCard {
                        Layout.fillWidth: true
                    }
                    Section {
                        Layout.fillWidth: true
                        icon: "person_outline"
                        title: Str.privacyCollectTitle
                        items: [
                            { "label": Str.privacyCollectEmailLabel, "detail": Str.privacyCollectEmailDetail },
                            { "label": Str.privacyCollectSignInLabel, "detail": Str.privacyCollectSignInDetail },
                            { "label": Str.privacyCollectDevicesLabel, "detail": Str.privacyCollectDevicesDetail },
                            { "label": Str.privacyCollectSessionLabel, "detail": Str.privacyCollectSessionDetail },
                            { "label": Str.privacyCollectPushLabel, "detail": Str.privacyCollectPushDetail }
                        ]
                    }
                    Section {
                        Layout.fillWidth: true
                        icon: "visibility_off"
                        title: Str.privacyNeverTitle
                        never: true
                        items: [
                            { "label": Str.privacyNeverBrowsing },
                            { "label": Str.privacyNeverDns },
                            { "label": Str.privacyNeverHistory },
                            { "label": Str.privacyNeverSourceIp },
                            { "label": Str.privacyNeverBandwidth }
                        ]
                    }
                    Section {
                        Layout.fillWidth: true
                        icon: "handshake"
                        title: Str.privacyUseTitle
                        items: [
                            { "label": Str.privacyUseAccountLabel, "detail": Str.privacyUseAccountDetail },
                            { "label": Str.privacyUseNoSharingLabel, "detail": Str.privacyUseNoSharingDetail },
                            { "label": Str.privacyUseNoAdsLabel, "detail": Str.privacyUseNoAdsDetail }
                        ]
                    }
                    Section {
                        Layout.fillWidth: true
                        icon: "tune"
                        title: Str.privacyControlTitle
                        items: [
                            { "label": Str.privacyControlDeleteLabel, "detail": Str.privacyControlDeleteDetail },
                            { "label": Str.privacyControlRetentionLabel, "detail": Str.privacyControlRetentionDetail }
                        ]
                    }
                    Row {
                        Layout.alignment: Qt.AlignHCenter
                        spacing: Theme.spacing.s025
                        LinkButton {
                            objectName: "privacyPolicyLink"
                            text: Str.privacyPolicy
                            fontSize: Theme.fontSize.footnote
                            onClicked: screenState.openPrivacy()
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            textFormat: Text.PlainText
                            text: "·"
                            color: Theme.color.textSubtle
                        }
                        LinkButton {
                            objectName: "termsOfUseLink"
                            text: Str.termsOfUse
                            fontSize: Theme.fontSize.footnote
                            onClicked: screenState.openTerms()
                        }
                    }
                }
            }

            // The list's lower edge fades into the page.
            Rectangle {
                anchors.left: list.left
                anchors.right: list.right
                anchors.bottom: list.bottom
                height: Theme.spacing.s350
                gradient: Gradient {
                    GradientStop { position: 0; color: Theme.color.background.alpha(0) }
                    GradientStop { position: 1; color: Theme.color.background }
                }
            }

            ColumnLayout {
                id: consent
                objectName: "privacyConsent"
                visible: !screen.fromSettings
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: Theme.spacing.s250
                height: visible ? implicitHeight + Theme.spacing.s250 : 0
                spacing: Theme.spacing.s175

                Text {
                    Layout.fillWidth: true
                    textFormat: Text.PlainText
                    text: Str.privacyNoticeConsent
                    color: Theme.color.textNote
                    font.pixelSize: Theme.fontSize.caption
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }
                PrimaryButton {
                    objectName: "privacyContinue"
                    Layout.fillWidth: true
                    text: Str.privacyNoticeContinue
                    onClicked: screenState.accept()
                }
            }
        }
    }
}

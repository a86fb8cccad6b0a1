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
    color: Theme.background

    PrivacyNoticeState {
        id: screenState
    }

    component GlanceColumn: ColumnLayout {
        id: glance

        property string title
        property string icon
        property color tint
        property var items: []
        property string bullet

        spacing: 8

        RowLayout {
            spacing: 6
            Icon {
                name: glance.icon
                size: 18
                color: glance.tint
            }
            Text {
                Layout.fillWidth: true
                text: glance.title
                color: glance.tint
                font.pixelSize: 13
                font.weight: 800
                elide: Text.ElideRight
            }
        }
        Repeater {
            model: glance.items
            RowLayout {
                id: glanceItem
                required property string modelData
                Layout.fillWidth: true
                spacing: 8
                Item {
                    Layout.preferredWidth: 14
                    Layout.preferredHeight: 14
                    Layout.alignment: Qt.AlignTop
                    Icon {
                        anchors.centerIn: parent
                        visible: glance.bullet !== ""
                        name: glance.bullet
                        size: 14
                        color: glance.tint
                    }
                    Rectangle {
                        anchors.centerIn: parent
                        visible: glance.bullet === ""
                        width: 5
                        height: 5
                        radius: 2.5
                        color: glance.tint
                    }
                }
                Text {
                    Layout.fillWidth: true
                    text: glanceItem.modelData
                    color: Theme.text
                    font.pixelSize: 13
                    wrapMode: Text.Wrap
                }
            }
        }
    }

    component GlanceCard: Rectangle {
        implicitHeight: glanceRow.implicitHeight + 32
        radius: Theme.cardRadius
        color: Theme.card

        RowLayout {
            id: glanceRow
            anchors.fill: parent
            anchors.margins: 16
            spacing: 16

            GlanceColumn {
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.alignment: Qt.AlignTop
                title: Str.privacyGlanceCollect
                icon: "inventory_2"
                tint: Theme.accentOn
                items: Str.privacyGlanceCollectItems
                bullet: ""
            }
            Rectangle {
                Layout.preferredWidth: 1
                Layout.preferredHeight: 132
                Layout.alignment: Qt.AlignVCenter
                color: Theme.divider
            }
            GlanceColumn {
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.alignment: Qt.AlignTop
                title: Str.privacyGlanceNever
                icon: "shield"
                tint: Theme.protectedColor
                items: Str.privacyGlanceNeverItems
                bullet: "check"
            }
        }
    }

    // One section: `never` sections list with green checks, `collect` ones with accent dots.
    component Section: Rectangle {
        id: section

        property string icon
        property string title
        property var items: [] // [{label, detail}]
        property bool never: false
        readonly property color tone: never ? Theme.protectedColor : Theme.accentOn

        implicitHeight: sectionColumn.implicitHeight + 32
        radius: Theme.cardRadius
        color: Theme.card

        ColumnLayout {
            id: sectionColumn
            anchors.fill: parent
            anchors.margins: 16
            spacing: 12

            RowLayout {
                spacing: 12
                Rectangle {
                    Layout.preferredWidth: 32
                    Layout.preferredHeight: 32
                    radius: 10
                    color: Qt.rgba(section.tone.r, section.tone.g, section.tone.b, 0.14)
                    Icon {
                        anchors.centerIn: parent
                        name: section.icon
                        size: 18
                        color: section.tone
                    }
                }
                Text {
                    Layout.fillWidth: true
                    verticalAlignment: Text.AlignVCenter
                    text: section.title
                    color: Theme.text
                    font.pixelSize: 15
                    font.weight: 700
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
                    spacing: 12
                    Item {
                        Layout.preferredWidth: 18
                        Layout.preferredHeight: 18
                        Layout.alignment: Qt.AlignTop
                        Icon {
                            anchors.centerIn: parent
                            visible: section.never
                            name: "check_circle"
                            size: 18
                            color: section.tone
                        }
                        Rectangle {
                            anchors.centerIn: parent
                            visible: !section.never
                            width: 6
                            height: 6
                            radius: 3
                            color: section.tone
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            Layout.fillWidth: true
                            text: item.modelData.label
                            color: Theme.text
                            font.pixelSize: 14
                            font.weight: item.hasDetail ? 700 : 600
                            wrapMode: Text.Wrap
                        }
                        Text {
                            Layout.fillWidth: true
                            visible: item.hasDetail
                            text: item.modelData.detail || ""
                            color: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.62)
                            font.pixelSize: 13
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
                anchors.bottomMargin: consent.visible ? consent.height + 20 : 0
                contentHeight: content.implicitHeight + 32
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}

                ColumnLayout {
                    id: content
                    x: 20
                    y: 8
                    width: list.width - 40
                    spacing: 16

                    Text {
                        Layout.fillWidth: true
                        text: Str.privacyNoticeIntro
                        color: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.6)
                        font.pixelSize: 15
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
                        spacing: 2
                        LinkButton {
                            objectName: "privacyPolicyLink"
                            text: Str.privacyPolicy
                            fontSize: 13
                            onClicked: screenState.openPrivacy()
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: "·"
                            color: Theme.text
                            opacity: 0.5
                        }
                        LinkButton {
                            objectName: "termsOfUseLink"
                            text: Str.termsOfUse
                            fontSize: 13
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
                height: 28
                gradient: Gradient {
                    GradientStop { position: 0; color: Qt.rgba(Theme.background.r, Theme.background.g, Theme.background.b, 0) }
                    GradientStop { position: 1; color: Theme.background }
                }
            }

            ColumnLayout {
                id: consent
                objectName: "privacyConsent"
                visible: !screen.fromSettings
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 20
                height: visible ? implicitHeight + 20 : 0
                spacing: 14

                Text {
                    Layout.fillWidth: true
                    text: Str.privacyNoticeConsent
                    color: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.7)
                    font.pixelSize: 12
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

pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tolvane
import Tolvane.Settings

// The account, the app's version, the marketing opt-in, the legal and support pages, and the
// two account actions: sign out and delete the account.
Rectangle {
    id: screen

    readonly property color muted: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.5)
    readonly property string chevron: LayoutMirroring.enabled ? "chevron_left" : "chevron_right"

    objectName: "settingsScreen"
    color: Theme.background

    LayoutMirroring.enabled: screenState.rightToLeft
    LayoutMirroring.childrenInherit: true

    SettingsScreenState {
        id: screenState
        onMessage: text => Snacks.show(text)
    }

    // A section's name above its card: upper case, small, spaced, half opaque.
    component SectionLabel: Text {
        Layout.fillWidth: true
        Layout.topMargin: 24
        Layout.bottomMargin: 8
        Layout.leftMargin: 8
        Layout.rightMargin: 8
        color: Theme.text
        opacity: 0.5
        font.pixelSize: 11
        font.weight: 700
        font.letterSpacing: 1.1
        font.capitalization: Font.AllUppercase
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    // A rounded card holding rows; place a Separator between two rows.
    component Card: Rectangle {
        default property alias rows: cardColumn.data

        Layout.fillWidth: true
        implicitHeight: cardColumn.implicitHeight
        radius: Theme.cardRadius
        color: Theme.card
        clip: true

        ColumnLayout {
            id: cardColumn
            width: parent.width
            spacing: 0
        }
    }

    component Separator: Rectangle {
        Layout.fillWidth: true
        Layout.leftMargin: 56
        implicitHeight: Theme.dividerThickness
        color: Theme.divider
    }

    // One row: a leading icon, a title and maybe a subtitle, and at its end a chevron, an
    // external-link mark or a value. A row with an action is a button.
    component SettingsRow: AbstractButton {
        id: row

        property string icon
        property string subtitle
        property string value
        // "chevron", "external" or none.
        property string trailing
        property color tone: Theme.text
        property color iconTone: Theme.accentOn
        property bool actionable: true

        Layout.fillWidth: true
        implicitHeight: Math.max(56, rowContent.implicitHeight + 24)
        hoverEnabled: actionable
        focusPolicy: actionable ? Qt.StrongFocus : Qt.NoFocus
        Accessible.role: actionable ? Accessible.Button : Accessible.StaticText
        Accessible.name: text
        Accessible.description: subtitle !== "" ? subtitle : value

        background: Rectangle {
            color: row.tone
            opacity: !row.actionable ? 0 : row.down ? 0.1 : row.hovered || row.visualFocus ? 0.05 : 0
        }

        contentItem: RowLayout {
            id: rowContent
            spacing: 16

            Icon {
                Layout.leftMargin: 16
                name: row.icon
                size: 22
                color: row.iconTone
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.topMargin: 12
                Layout.bottomMargin: 12
                spacing: 2
                Text {
                    Layout.fillWidth: true
                    text: row.text
                    color: row.tone
                    font.pixelSize: 15
                    font.weight: 600
                    elide: Text.ElideRight
                }
                Text {
                    Layout.fillWidth: true
                    visible: row.subtitle !== ""
                    text: row.subtitle
                    color: screen.muted
                    font.pixelSize: 13
                    wrapMode: Text.Wrap
                }
            }
            Text {
                objectName: "valueText"
                visible: row.value !== ""
                text: row.value
                color: Theme.text
                opacity: 0.5
                font.pixelSize: 14
                // Version numbers read left to right in every language.
                LayoutMirroring.enabled: false
            }
            Icon {
                Layout.rightMargin: 16
                visible: row.trailing !== ""
                name: row.trailing === "external" ? "open_in_new" : screen.chevron
                size: row.trailing === "external" ? 18 : 22
                color: screen.muted
            }
            Item {
                visible: row.trailing === ""
                Layout.preferredWidth: 4
            }
        }
    }

    // The marketing opt-in: the switch shows the stored value, which changes only when the
    // service accepted the change.
    component MarketingTile: AbstractButton {
        id: tile

        required property bool value

        Layout.fillWidth: true
        implicitHeight: tileContent.implicitHeight + 24
        hoverEnabled: true
        text: Str.marketingRow
        Accessible.role: Accessible.CheckBox
        Accessible.checkable: true
        Accessible.checked: value
        Accessible.name: Str.marketingRow
        Accessible.description: Str.marketingRowSub
        onClicked: screenState.setMarketingOptIn(!tile.value)

        background: Rectangle {
            color: Theme.text
            opacity: tile.down ? 0.1 : tile.hovered || tile.visualFocus ? 0.05 : 0
        }

        contentItem: RowLayout {
            id: tileContent
            spacing: 16

            Icon {
                Layout.leftMargin: 16
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 12
                name: "local_offer"
                size: 22
                color: Theme.accentOn
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.topMargin: 12
                Layout.bottomMargin: 12
                spacing: 2
                Text {
                    Layout.fillWidth: true
                    text: Str.marketingRow
                    color: Theme.text
                    font.pixelSize: 15
                    font.weight: 600
                    wrapMode: Text.Wrap
                }
                Text {
                    Layout.fillWidth: true
                    text: Str.marketingRowSub
                    color: screen.muted
                    font.pixelSize: 13
                    wrapMode: Text.Wrap
                }
            }
            Switch {
                objectName: "marketingSwitch"
                Layout.rightMargin: 8
                // It never moves by itself: a tap asks for the change, and the stored value
                // moves it once the service accepted.
                checked: tile.value
                checkable: false
                focusPolicy: Qt.NoFocus
                Accessible.ignored: true
                Material.accent: Theme.brand
                onClicked: tile.clicked()
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        TopBar {
            Layout.fillWidth: true
            title: Str.settingsTitle
            leadingIcon: "arrow_back"
            onLeadingClicked: screenState.back()
        }

        ContentWidth {
            Layout.fillWidth: true
            Layout.fillHeight: true
            maxWidth: ScreenWidths.settings

            Flickable {
                id: list
                objectName: "settingsList"
                anchors.fill: parent
                contentHeight: content.implicitHeight + 32
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}

                ColumnLayout {
                    id: content
                    x: 20
                    width: list.width - 40
                    spacing: 0

                    SectionLabel {
                        Layout.topMargin: 8
                        text: Str.account
                    }
                    Card {
                        SettingsRow {
                            objectName: "accountRow"
                            icon: "person"
                            actionable: false
                            text: screenState.guest ? Str.guestAccount : screenState.email
                            subtitle: screenState.guest ? Str.guestAccountSub : ""
                        }
                        Separator {}
                        SettingsRow {
                            objectName: "settings-sign-in"
                            visible: screenState.guest
                            icon: "login"
                            text: Str.signIn
                            subtitle: Str.signInToSync
                            trailing: "chevron"
                            onClicked: screenState.signIn()
                        }
                        SettingsRow {
                            objectName: "manageDevicesRow"
                            visible: !screenState.guest
                            icon: "devices"
                            text: Str.manageDevices
                            trailing: "chevron"
                            onClicked: screenState.manageDevices()
                        }
                    }

                    SectionLabel {
                        text: Str.appSection
                    }
                    Card {
                        SettingsRow {
                            objectName: "themeRow"
                            icon: "dark_mode"
                            actionable: false
                            text: Str.themeNote
                        }
                        Separator {}
                        SettingsRow {
                            objectName: "versionRow"
                            icon: "info_outline"
                            actionable: false
                            text: Str.version
                            value: screenState.version
                        }
                    }

                    SectionLabel {
                        visible: !screenState.guest
                        text: Str.notificationsSection
                    }
                    Card {
                        visible: !screenState.guest
                        MarketingTile {
                            objectName: "marketingTile"
                            value: screenState.marketingOptIn
                        }
                    }

                    SectionLabel {
                        text: Str.legalSection
                    }
                    Card {
                        SettingsRow {
                            objectName: "contactSupportRow"
                            icon: "support_agent"
                            text: Str.contactSupport
                            trailing: "external"
                            onClicked: screenState.openContact()
                        }
                        Separator {}
                        SettingsRow {
                            objectName: "dataWeCollectRow"
                            icon: "shield"
                            text: Str.dataWeCollect
                            trailing: "chevron"
                            onClicked: screenState.openDataWeCollect()
                        }
                        Separator {}
                        SettingsRow {
                            objectName: "privacyPolicyRow"
                            icon: "policy"
                            text: Str.privacyPolicy
                            trailing: "external"
                            onClicked: screenState.openPrivacyPolicy()
                        }
                        Separator {}
                        SettingsRow {
                            objectName: "termsOfUseRow"
                            icon: "description"
                            text: Str.termsOfUse
                            trailing: "external"
                            onClicked: screenState.openTerms()
                        }
                    }

                    Card {
                        Layout.topMargin: 24
                        SettingsRow {
                            objectName: "settings-sign-out"
                            visible: !screenState.guest
                            icon: "logout"
                            text: Str.signOut
                            tone: Theme.notProtectedColor
                            iconTone: Theme.notProtectedColor
                            onClicked: screenState.signOut()
                        }
                        Separator {
                            visible: !screenState.guest
                        }
                        SettingsRow {
                            objectName: "deleteAccountRow"
                            icon: "delete_outline"
                            text: Str.deleteAccount
                            tone: Theme.notProtectedColor
                            iconTone: Theme.notProtectedColor
                            onClicked: deleteDialog.open()
                        }
                    }
                }
            }
        }
    }

    // Deleting the account asks first; cancelling or dismissing the dialog is a no.
    Dialog {
        id: deleteDialog

        property bool confirmed: false

        objectName: "deleteDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 400)
        modal: true
        padding: 24
        topPadding: 24
        bottomPadding: 16
        onOpened: confirmed = false
        onClosed: {
            if (confirmed)
                screenState.deleteAccount()
        }

        background: Rectangle {
            radius: Theme.cardRadius
            color: Theme.background
            border.width: Theme.dark ? Theme.dividerThickness : 0
            border.color: Theme.divider
            Rectangle {
                anchors.fill: parent
                radius: parent.radius
                color: Theme.card
            }
        }

        header: Item {}

        contentItem: ColumnLayout {
            spacing: 12
            Rectangle {
                Layout.preferredWidth: 48
                Layout.preferredHeight: 48
                radius: 24
                color: Qt.rgba(Theme.notProtectedColor.r, Theme.notProtectedColor.g, Theme.notProtectedColor.b, 0.14)
                Icon {
                    anchors.centerIn: parent
                    name: "delete_outline"
                    size: 26
                    color: Theme.notProtectedColor
                }
            }
            Text {
                Layout.fillWidth: true
                Layout.topMargin: 4
                text: Str.deleteAccount
                color: Theme.text
                font.pixelSize: Theme.appBarTitleSize
                font.weight: Theme.appBarTitleWeight
                wrapMode: Text.Wrap
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Text {
                Layout.fillWidth: true
                text: Str.deleteAccountWarning
                color: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.7)
                font.pixelSize: 15
                lineHeight: 1.35
                wrapMode: Text.Wrap
            }
        }

        footer: RowLayout {
            spacing: 8
            Item {
                Layout.fillWidth: true
            }
            LinkButton {
                objectName: "deleteCancelButton"
                Layout.bottomMargin: 16
                text: Str.cancel
                labelColor: Theme.text
                onClicked: deleteDialog.close()
            }
            LinkButton {
                objectName: "deleteConfirmButton"
                Layout.rightMargin: 16
                Layout.bottomMargin: 16
                text: Str.delete
                labelColor: Theme.notProtectedColor
                onClicked: {
                    deleteDialog.confirmed = true
                    deleteDialog.close()
                }
            }
        }
    }
}

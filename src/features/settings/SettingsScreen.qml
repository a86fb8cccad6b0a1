pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tolvane
import Tolvane.Settings

// The account, the app's version, the marketing opt-in, the legal and support pages, and the
// two account actions: sign out and delete the account.
Rectangle {
    id: screen

    readonly property color muted: Theme.color.textSubtle
    readonly property string chevron: LayoutMirroring.enabled ? "chevron_left" : "chevron_right"

    objectName: "settingsScreen"
    color: Theme.color.background

    SettingsScreenState {
        id: screenState
        onMessage: text => Snacks.show(text)
    }

    // A section's name above its card: upper case, small, spaced, half opaque.
    component SectionLabel: Text {
        textFormat: Text.PlainText
        Layout.fillWidth: true
        Layout.topMargin: Theme.spacing.s300
        Layout.bottomMargin: Theme.spacing.s100
        Layout.leftMargin: Theme.spacing.s100
        Layout.rightMargin: Theme.spacing.s100
        color: Theme.color.text
        opacity: Theme.opacity.muted
        font.pixelSize: Theme.fontSize.caption
        font.weight: Font.Bold
        // Spacing would tear joined scripts apart.
        font.letterSpacing: Str.rightToLeft ? 0 : Theme.size.letterSpacingCaps
        font.capitalization: Font.AllUppercase
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    // A rounded card holding rows; place a Separator between two rows.
    component Card: Rectangle {
        default property alias rows: cardColumn.data

        Layout.fillWidth: true
        implicitHeight: cardColumn.implicitHeight
        radius: Theme.radius.xl
        color: Theme.color.card
        clip: true

        ColumnLayout {
            id: cardColumn
            width: parent.width
            spacing: 0
        }
    }

    component Separator: Rectangle {
        Layout.fillWidth: true
        Layout.leftMargin: Theme.spacing.s200 + Theme.size.iconXl + Theme.spacing.s200
        implicitHeight: Theme.size.border
        color: Theme.color.divider
    }

    // One row: a leading icon, a title and maybe a subtitle, and at its end a chevron, an
    // external-link mark or a value. A row with an action is a button.
    component SettingsRow: AbstractButton {
        id: row

        property string glyph
        property string subtitle
        property string value
        // "chevron", "external" or none.
        property string trailing
        property color tone: Theme.color.text
        property color iconTone: Theme.color.accentOn
        property bool actionable: true

        Layout.fillWidth: true
        implicitHeight: Math.max(Theme.size.button, rowContent.implicitHeight + Theme.spacing.s300)
        hoverEnabled: actionable
        focusPolicy: actionable ? Qt.StrongFocus : Qt.NoFocus
        Accessible.role: actionable ? Accessible.Button : Accessible.StaticText
        Accessible.name: text
        Accessible.description: subtitle !== "" ? subtitle : value

        background: Rectangle {
            color: row.tone
            opacity: !row.actionable ? 0 : row.down ? Theme.opacity.rowPressed : row.hovered || row.visualFocus ? Theme.opacity.rowHovered : 0
        }

        // Its parts name each other by id, so the control builds it at once.
        contentItem: RowLayout { // qmllint disable deferred-property-id
            id: rowContent
            spacing: Theme.spacing.s200

            Icon {
                Layout.leftMargin: Theme.spacing.s200
                name: row.glyph
                size: Theme.size.iconXl
                color: row.iconTone
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.topMargin: Theme.spacing.s150
                Layout.bottomMargin: Theme.spacing.s150
                spacing: Theme.spacing.s025
                Text {
                    Layout.fillWidth: true
                    textFormat: Text.PlainText
                    text: row.text
                    color: row.tone
                    font.pixelSize: Theme.fontSize.body
                    font.weight: Font.DemiBold
                    elide: Text.ElideRight
                }
                Text {
                    Layout.fillWidth: true
                    visible: row.subtitle !== ""
                    textFormat: Text.PlainText
                    text: row.subtitle
                    color: screen.muted
                    font.pixelSize: Theme.fontSize.footnote
                    wrapMode: Text.Wrap
                }
            }
            Text {
                objectName: "valueText"
                visible: row.value !== ""
                textFormat: Text.PlainText
                text: row.value
                color: Theme.color.text
                opacity: Theme.opacity.muted
                font.pixelSize: Theme.fontSize.label
                // Version numbers read left to right in every language.
                LayoutMirroring.enabled: false
            }
            Icon {
                Layout.rightMargin: Theme.spacing.s200
                visible: row.trailing !== ""
                name: row.trailing === "external" ? "open_in_new" : screen.chevron
                size: row.trailing === "external" ? Theme.size.iconM : Theme.size.iconXl
                color: screen.muted
            }
            Item {
                visible: row.trailing === ""
                Layout.preferredWidth: Theme.spacing.s050
            }
        }
    }

    // The marketing opt-in: the switch shows the stored value, which changes only when the
    // service accepted the change.
    component MarketingTile: AbstractButton {
        id: tile

        required property bool value

        Layout.fillWidth: true
        implicitHeight: tileContent.implicitHeight + Theme.spacing.s300
        hoverEnabled: true
        text: Str.marketingRow
        Accessible.role: Accessible.CheckBox
        Accessible.checkable: true
        Accessible.checked: value
        Accessible.name: Str.marketingRow
        Accessible.description: Str.marketingRowSub
        onClicked: screenState.setMarketingOptIn(!tile.value)

        background: Rectangle {
            color: Theme.color.text
            opacity: tile.down ? Theme.opacity.rowPressed : tile.hovered || tile.visualFocus ? Theme.opacity.rowHovered : 0
        }

        // Its parts name each other by id, so the control builds it at once.
        contentItem: RowLayout { // qmllint disable deferred-property-id
            id: tileContent
            spacing: Theme.spacing.s200

            Icon {
                Layout.leftMargin: Theme.spacing.s200
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: Theme.spacing.s150
                name: "local_offer"
                size: Theme.size.iconXl
                color: Theme.color.accentOn
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.topMargin: Theme.spacing.s150
                Layout.bottomMargin: Theme.spacing.s150
                spacing: Theme.spacing.s025
                Text {
                    Layout.fillWidth: true
                    textFormat: Text.PlainText
                    text: Str.marketingRow
                    color: Theme.color.text
                    font.pixelSize: Theme.fontSize.body
                    font.weight: Font.DemiBold
                    wrapMode: Text.Wrap
                }
                Text {
                    Layout.fillWidth: true
                    textFormat: Text.PlainText
                    text: Str.marketingRowSub
                    color: screen.muted
                    font.pixelSize: Theme.fontSize.footnote
                    wrapMode: Text.Wrap
                }
            }
            Switch {
                id: marketingSwitch
                objectName: "marketingSwitch"
                Layout.rightMargin: Theme.spacing.s100
                // It never moves by itself: a tap asks for the change, and the stored value
                // moves it once the service accepted.
                checked: tile.value
                checkable: false
                focusPolicy: Qt.NoFocus
                Accessible.ignored: true
                onClicked: tile.clicked()

                // Drawn here: the style's handle needs a shader effect, which not every
                // renderer draws.
                // Its parts name each other by id, so the control builds it at once.
                indicator: Rectangle { // qmllint disable deferred-property-id
                    id: track

                    readonly property int inset: Theme.spacing.s025 + Theme.size.borderFocused

                    x: marketingSwitch.leftPadding
                    y: (marketingSwitch.height - height) / 2
                    implicitWidth: Theme.size.badge + Theme.spacing.s100
                    implicitHeight: Theme.size.icon
                    radius: height / 2
                    color: marketingSwitch.checked ? Theme.color.brand : Theme.color.fieldBorder

                    Rectangle {
                        width: track.height - 2 * track.inset
                        height: width
                        radius: height / 2
                        y: track.inset
                        x: track.inset + marketingSwitch.visualPosition * (track.width - width - 2 * track.inset)
                        color: Theme.color.onPrimary
                        Behavior on x {
                            NumberAnimation {
                                duration: Theme.motion.quick
                            }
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
            title: Str.settingsTitle
            leadingIcon: "arrow_back"
            leadingLabel: Str.back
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
                contentHeight: content.implicitHeight + Theme.spacing.s400
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}

                ColumnLayout {
                    id: content
                    x: Theme.spacing.s250
                    width: list.width - 2 * Theme.spacing.s250
                    spacing: 0

                    SectionLabel {
                        Layout.topMargin: Theme.spacing.s100
                        text: Str.account
                    }
                    Card {
                        SettingsRow {
                            objectName: "accountRow"
                            glyph: "person"
                            actionable: false
                            // Still says what the row is while the address is unknown.
                            Accessible.name: text !== "" ? text : Str.account
                            text: screenState.guest ? Str.guestAccount : screenState.email
                            subtitle: screenState.guest ? Str.guestAccountSub : ""
                        }
                        Separator {}
                        SettingsRow {
                            objectName: "settings-sign-in"
                            visible: screenState.guest
                            glyph: "login"
                            text: Str.signIn
                            subtitle: Str.signInToSync
                            trailing: "chevron"
                            onClicked: screenState.signIn()
                        }
                        SettingsRow {
                            objectName: "manageDevicesRow"
                            visible: !screenState.guest
                            glyph: "devices"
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
                            glyph: "dark_mode"
                            actionable: false
                            text: Str.themeNote
                        }
                        Separator {}
                        SettingsRow {
                            objectName: "versionRow"
                            glyph: "info_outline"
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
                            glyph: "support_agent"
                            text: Str.contactSupport
                            trailing: "external"
                            onClicked: screenState.openContact()
                        }
                        Separator {}
                        SettingsRow {
                            objectName: "dataWeCollectRow"
                            glyph: "shield"
                            text: Str.dataWeCollect
                            trailing: "chevron"
                            onClicked: screenState.openDataWeCollect()
                        }
                        Separator {}
                        SettingsRow {
                            objectName: "privacyPolicyRow"
                            glyph: "policy"
                            text: Str.privacyPolicy
                            trailing: "external"
                            onClicked: screenState.openPrivacyPolicy()
                        }
                        Separator {}
                        SettingsRow {
                            objectName: "termsOfUseRow"
                            glyph: "description"
                            text: Str.termsOfUse
                            trailing: "external"
                            onClicked: screenState.openTerms()
                        }
                    }

                    Card {
                        Layout.topMargin: Theme.spacing.s300
                        SettingsRow {
                            objectName: "settings-sign-out"
                            visible: !screenState.guest
                            glyph: "logout"
                            text: Str.signOut
                            tone: Theme.color.error
                            iconTone: Theme.color.error
                            onClicked: screenState.signOut()
                        }
                        Separator {
                            visible: !screenState.guest
                        }
                        SettingsRow {
                            objectName: "deleteAccountRow"
                            glyph: "delete_outline"
                            text: Str.deleteAccount
                            tone: Theme.color.error
                            iconTone: Theme.color.error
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
        width: Math.min(parent.width - 2 * Theme.spacing.s300, ScreenWidths.code)
        modal: true
        Overlay.modal: Rectangle {
            color: Theme.color.scrim
        }
        padding: Theme.spacing.s300
        topPadding: Theme.spacing.s300
        bottomPadding: Theme.spacing.s200
        onOpened: confirmed = false
        onClosed: {
            if (confirmed)
                screenState.deleteAccount()
        }

        background: Rectangle {
            radius: Theme.radius.xl
            color: Theme.color.background
            border.width: Theme.dark ? Theme.size.border : 0
            border.color: Theme.color.divider
            Rectangle {
                anchors.fill: parent
                radius: parent.radius
                color: Theme.color.card
            }
        }

        header: Item {}

        contentItem: ColumnLayout {
            spacing: Theme.spacing.s150
            Rectangle {
                Layout.preferredWidth: Theme.size.iconHero
                Layout.preferredHeight: Theme.size.iconHero
                radius: height / 2
                color: Theme.tint(Theme.color.error)
                Icon {
                    anchors.centerIn: parent
                    name: "delete_outline"
                    size: Theme.size.icon
                    color: Theme.color.error
                }
            }
            Text {
                Layout.fillWidth: true
                Layout.topMargin: Theme.spacing.s050
                textFormat: Text.PlainText
                text: Str.deleteAccount
                color: Theme.color.text
                font.pixelSize: Theme.fontSize.title
                font.weight: Font.Bold
                wrapMode: Text.Wrap
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Text {
                Layout.fillWidth: true
                textFormat: Text.PlainText
                text: Str.deleteAccountWarning
                color: Theme.color.textNote
                font.pixelSize: Theme.fontSize.body
                lineHeight: 1.35
                wrapMode: Text.Wrap
            }
        }

        footer: RowLayout {
            spacing: Theme.spacing.s100
            Item {
                Layout.fillWidth: true
            }
            LinkButton {
                objectName: "deleteCancelButton"
                Layout.bottomMargin: Theme.spacing.s200
                text: Str.cancel
                labelColor: Theme.color.text
                onClicked: deleteDialog.close()
            }
            LinkButton {
                objectName: "deleteConfirmButton"
                Layout.rightMargin: Theme.spacing.s200
                Layout.bottomMargin: Theme.spacing.s200
                text: Str.delete
                labelColor: Theme.color.error
                onClicked: {
                    deleteDialog.confirmed = true
                    deleteDialog.close()
                }
            }
        }
    }
}

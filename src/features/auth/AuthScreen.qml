pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tolvane
import Tolvane.Auth

// Sign-in by e-mail, or a guest start. A signed-in guest sees it in linking mode: a close
// control, the linking title, and no guest start.
Rectangle {
    id: screen

    objectName: "authScreen"
    color: Theme.color.background

    AuthScreenState {
        id: screenState
        onMessage: text => Snacks.show(text)
    }

    // The guest start: a badge with a person (a spinner while it runs), the label, a chevron.
    component GuestCta: AbstractButton {
        id: cta

        required property bool running

        implicitHeight: Theme.size.card
        hoverEnabled: true

        background: Rectangle {
            radius: Theme.radius.xl
            color: Theme.color.card
            border.color: Theme.color.fieldBorder
            border.width: Theme.size.border
            opacity: cta.enabled ? 1 : Theme.opacity.disabledCard
        }
        contentItem: RowLayout {
            spacing: Theme.spacing.s175
            Item {
                Layout.leftMargin: Theme.spacing.s175
                Layout.preferredWidth: Theme.size.badge
                Layout.preferredHeight: Theme.size.badge
                Rectangle {
                    anchors.fill: parent
                    radius: height / 2
                    color: Theme.tint(Theme.color.accentOn)
                }
                Icon {
                    anchors.centerIn: parent
                    visible: !cta.running
                    name: "person"
                    size: Theme.size.iconL
                    color: Theme.color.accentOn
                }
                BusyIndicator {
                    anchors.centerIn: parent
                    width: Theme.size.spinnerS
                    height: Theme.size.spinnerS
                    visible: cta.running
                    running: cta.running
                }
            }
            Text {
                Layout.fillWidth: true
                textFormat: Text.PlainText
                text: cta.text
                color: Theme.color.text
                font.pixelSize: Theme.fontSize.bodyLarge
                font.weight: Font.DemiBold
                elide: Text.ElideRight
            }
            Icon {
                Layout.rightMargin: Theme.spacing.s175
                name: cta.LayoutMirroring.enabled ? "chevron_left" : "chevron_right"
                color: Theme.color.textSubtle
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        TopBar {
            Layout.fillWidth: true
            visible: screenState.linking
            leadingIcon: "close"
            objectName: "authTopBar"
            onLeadingClicked: screenState.close()
        }

        ContentWidth {
            Layout.fillWidth: true
            Layout.fillHeight: true
            maxWidth: ScreenWidths.auth

            Flickable {
                id: scroller
                anchors.fill: parent
                contentHeight: Math.max(height, form.implicitHeight + 2 * Theme.spacing.s300)
                boundsBehavior: Flickable.StopAtBounds
                clip: true

                ColumnLayout {
                    id: form
                    x: Theme.spacing.s300
                    width: scroller.width - 2 * Theme.spacing.s300
                    y: Math.max(Theme.spacing.s300, (scroller.height - implicitHeight) / 2)
                    spacing: 0

                    ShieldImage {
                        id: shield
                        Layout.alignment: Qt.AlignHCenter
                        size: Theme.size.shield
                        NumberAnimation on opacity { from: 0; to: 1; duration: Theme.motion.entrance }
                        NumberAnimation on scale { from: Theme.size.entranceScale; to: 1; duration: Theme.motion.entrance; easing.type: Easing.OutBack }
                    }

                    Text {
                        objectName: "authTitle"
                        Layout.topMargin: Theme.spacing.s300
                        Layout.fillWidth: true
                        textFormat: Text.PlainText
                        text: screenState.linking ? Str.signInLinkTitle : Str.signInTitle
                        color: Theme.color.text
                        font.pixelSize: Theme.fontSize.headline
                        font.weight: Font.ExtraBold
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                    }
                    Text {
                        Layout.topMargin: Theme.spacing.s100
                        Layout.fillWidth: true
                        visible: screenState.linking
                        textFormat: Text.PlainText
                        text: Str.signInLinkSub
                        color: Theme.color.textSecondary
                        font.pixelSize: Theme.fontSize.body
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                    }

                    TextField {
                        id: emailField
                        objectName: "emailField"
                        Layout.topMargin: Theme.spacing.s350
                        Layout.fillWidth: true
                        placeholderText: Str.emailHint
                        Accessible.name: Str.emailFieldLabel
                        text: screenState.email
                        onTextEdited: screenState.email = text
                        inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                        onAccepted: screenState.sendCode()
                        color: Theme.color.text
                        font.pixelSize: Theme.fontSize.bodyLarge
                        // Room for the envelope in front of the text, on the reading side.
                        leftPadding: Theme.size.fieldPaddingHorizontal + (LayoutMirroring.enabled ? 0 : Theme.spacing.s400)
                        rightPadding: Theme.size.fieldPaddingHorizontal + (LayoutMirroring.enabled ? Theme.spacing.s400 : 0)
                        topPadding: Theme.size.fieldPaddingVertical
                        bottomPadding: Theme.size.fieldPaddingVertical
                        topInset: 0
                        bottomInset: 0
                        background: Rectangle {
                            radius: Theme.radius.l
                            color: Theme.color.fieldFill
                            border.width: emailField.activeFocus ? Theme.size.borderFocused : Theme.size.border
                            border.color: screenState.errorText !== "" ? Theme.color.error
                                        : emailField.activeFocus ? Theme.color.fieldFocusedBorder
                                        : Theme.color.fieldBorder
                            Icon {
                                objectName: "emailIcon"
                                anchors.left: parent.left
                                anchors.leftMargin: Theme.size.fieldPaddingHorizontal - Theme.spacing.s050
                                anchors.verticalCenter: parent.verticalCenter
                                name: "mail_outline"
                                size: Theme.size.iconXl
                                color: Theme.color.textHint
                            }
                        }
                    }
                    Text {
                        objectName: "emailError"
                        Layout.topMargin: Theme.spacing.s075
                        Layout.leftMargin: Theme.size.fieldPaddingHorizontal
                        Layout.fillWidth: true
                        visible: screenState.errorText !== ""
                        textFormat: Text.PlainText
                        text: screenState.errorText
                        color: Theme.color.error
                        font.pixelSize: Theme.fontSize.footnote
                        wrapMode: Text.Wrap
                    }

                    PrimaryButton {
                        objectName: "sendCodeButton"
                        Layout.topMargin: Theme.spacing.s250
                        Layout.fillWidth: true
                        text: Str.sendCode
                        busy: screenState.operation === AuthScreenState.SendingCode
                        enabled: screenState.operation === AuthScreenState.Idle
                        onClicked: screenState.sendCode()
                    }

                    GuestCta {
                        objectName: "continue-as-guest"
                        Layout.topMargin: Theme.spacing.s300
                        Layout.fillWidth: true
                        visible: !screenState.linking
                        text: Str.continueAsGuest
                        running: screenState.operation === AuthScreenState.StartingGuest
                        enabled: screenState.operation === AuthScreenState.Idle
                        onClicked: screenState.continueAsGuest()
                    }
                    Text {
                        Layout.topMargin: Theme.spacing.s100
                        Layout.fillWidth: true
                        visible: !screenState.linking
                        textFormat: Text.PlainText
                        text: Str.continueAsGuestHint
                        color: Theme.color.textHint
                        font.pixelSize: Theme.fontSize.footnote
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                    }

                    // The legal note and its two links.
                    Text {
                        Layout.topMargin: Theme.spacing.s350
                        Layout.fillWidth: true
                        textFormat: Text.PlainText
                        text: Str.legalNote
                        color: Theme.color.textHint
                        font.pixelSize: Theme.fontSize.caption
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                    }
                    Row {
                        Layout.alignment: Qt.AlignHCenter
                        spacing: Theme.spacing.s025
                        LinkButton {
                            objectName: "termsLink"
                            text: Str.termsLink
                            fontSize: Theme.fontSize.footnote
                            onClicked: screenState.openTerms()
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            textFormat: Text.PlainText
                            text: "·"
                            color: Theme.color.textSubtle
                        }
                        LinkButton {
                            objectName: "privacyLink"
                            text: Str.privacyLink
                            fontSize: Theme.fontSize.footnote
                            onClicked: screenState.openPrivacy()
                        }
                    }
                }
            }
        }
    }

    // While a guest start runs: covers the screen, takes every pointer event, and names what
    // happens.
    Rectangle {
        id: veil
        objectName: "progressVeil"
        anchors.fill: parent
        color: Theme.color.scrim
        opacity: screenState.operation === AuthScreenState.StartingGuest ? 1 : 0
        visible: opacity > 0
        z: 5
        // Announced when it appears.
        Accessible.role: Accessible.AlertMessage
        Accessible.name: Str.settingUpDevice
        Behavior on opacity { NumberAnimation { duration: Theme.motion.fast } }

        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.AllButtons
            onWheel: wheel => wheel.accepted = true
        }
        Rectangle {
            anchors.centerIn: parent
            width: veilRow.implicitWidth + 2 * Theme.spacing.s300
            height: veilRow.implicitHeight + 2 * Theme.spacing.s250
            radius: Theme.radius.xl
            color: Theme.color.raised
            RowLayout {
                id: veilRow
                anchors.centerIn: parent
                spacing: Theme.spacing.s200
                BusyIndicator {
                    Layout.preferredWidth: Theme.size.spinner
                    Layout.preferredHeight: Theme.size.spinner
                    running: veil.visible
                }
                Text {
                    textFormat: Text.PlainText
                    text: Str.settingUpDevice
                    color: Theme.color.text
                    font.pixelSize: Theme.fontSize.body
                    font.weight: Font.DemiBold
                }
            }
        }
    }
}

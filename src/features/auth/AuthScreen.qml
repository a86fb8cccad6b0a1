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
    color: Theme.background

    AuthScreenState {
        id: screenState
        onMessage: text => Snacks.show(text)
    }

    // The guest start: a badge with a person (a spinner while it runs), the label, a chevron.
    component GuestCta: AbstractButton {
        id: cta

        property bool running: false

        implicitHeight: 64
        hoverEnabled: true

        background: Rectangle {
            radius: Theme.cardRadius
            color: Theme.card
            border.color: Theme.fieldBorder
            border.width: 1
            opacity: cta.enabled ? 1 : 0.6
        }
        contentItem: RowLayout {
            spacing: 14
            Item {
                Layout.leftMargin: 14
                Layout.preferredWidth: 36
                Layout.preferredHeight: 36
                Rectangle {
                    anchors.fill: parent
                    radius: 18
                    color: Qt.rgba(Theme.accentOn.r, Theme.accentOn.g, Theme.accentOn.b, 0.14)
                }
                Icon {
                    anchors.centerIn: parent
                    visible: !cta.running
                    name: "person"
                    size: 20
                    color: Theme.accentOn
                }
                BusyIndicator {
                    anchors.centerIn: parent
                    width: 24
                    height: 24
                    visible: cta.running
                    running: cta.running
                }
            }
            Text {
                Layout.fillWidth: true
                text: cta.text
                color: Theme.text
                font.pixelSize: 16
                font.weight: 600
                elide: Text.ElideRight
            }
            Icon {
                Layout.rightMargin: 14
                name: "chevron_right"
                color: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.5)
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
                contentHeight: Math.max(height, form.implicitHeight + 48)
                boundsBehavior: Flickable.StopAtBounds
                clip: true

                ColumnLayout {
                    id: form
                    x: 24
                    width: scroller.width - 48
                    y: Math.max(24, (scroller.height - implicitHeight) / 2)
                    spacing: 0

                    ShieldImage {
                        id: shield
                        Layout.alignment: Qt.AlignHCenter
                        size: 110
                        opacity: 0
                        scale: 0.8
                        NumberAnimation on opacity { to: 1; duration: 400 }
                        NumberAnimation on scale { to: 1; duration: 400; easing.type: Easing.OutBack }
                    }

                    Text {
                        objectName: "authTitle"
                        Layout.topMargin: 24
                        Layout.fillWidth: true
                        text: screenState.linking ? Str.signInLinkTitle : Str.signInTitle
                        color: Theme.text
                        font.pixelSize: 26
                        font.weight: 800
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                    }
                    Text {
                        Layout.topMargin: 8
                        Layout.fillWidth: true
                        visible: screenState.linking
                        text: Str.signInLinkSub
                        color: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.6)
                        font.pixelSize: 15
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                    }

                    TextField {
                        id: emailField
                        objectName: "emailField"
                        Layout.topMargin: 28
                        Layout.fillWidth: true
                        placeholderText: Str.emailHint
                        text: screenState.email
                        onTextEdited: screenState.email = text
                        inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                        onAccepted: screenState.sendCode()
                        color: Theme.text
                        font.pixelSize: 16
                        leftPadding: Theme.fieldPaddingHorizontal + 32
                        rightPadding: Theme.fieldPaddingHorizontal
                        topPadding: Theme.fieldPaddingVertical
                        bottomPadding: Theme.fieldPaddingVertical
                        topInset: 0
                        bottomInset: 0
                        background: Rectangle {
                            radius: Theme.fieldRadius
                            color: Theme.fieldFill
                            border.width: emailField.activeFocus ? Theme.fieldFocusedBorderWidth : 1
                            border.color: screenState.errorText !== "" ? Theme.notProtectedColor
                                        : emailField.activeFocus ? Theme.fieldFocusedBorder
                                        : Theme.fieldBorder
                            Icon {
                                anchors.left: parent.left
                                anchors.leftMargin: Theme.fieldPaddingHorizontal - 4
                                anchors.verticalCenter: parent.verticalCenter
                                name: "mail_outline"
                                size: 22
                                color: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.55)
                            }
                        }
                    }
                    Text {
                        objectName: "emailError"
                        Layout.topMargin: 6
                        Layout.leftMargin: Theme.fieldPaddingHorizontal
                        Layout.fillWidth: true
                        visible: screenState.errorText !== ""
                        text: screenState.errorText
                        color: Theme.notProtectedColor
                        font.pixelSize: 13
                        wrapMode: Text.Wrap
                    }

                    PrimaryButton {
                        objectName: "sendCodeButton"
                        Layout.topMargin: 20
                        Layout.fillWidth: true
                        text: Str.sendCode
                        busy: screenState.operation === AuthScreenState.SendingCode
                        enabled: screenState.operation === AuthScreenState.Idle
                        onClicked: screenState.sendCode()
                    }

                    GuestCta {
                        objectName: "continue-as-guest"
                        Layout.topMargin: 24
                        Layout.fillWidth: true
                        visible: !screenState.linking
                        text: Str.continueAsGuest
                        running: screenState.operation === AuthScreenState.StartingGuest
                        enabled: screenState.operation === AuthScreenState.Idle
                        onClicked: screenState.continueAsGuest()
                    }
                    Text {
                        Layout.topMargin: 8
                        Layout.fillWidth: true
                        visible: !screenState.linking
                        text: Str.continueAsGuestHint
                        color: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.55)
                        font.pixelSize: 13
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                    }

                    // The legal note and its two links.
                    Text {
                        Layout.topMargin: 28
                        Layout.fillWidth: true
                        text: Str.legalNote
                        color: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.55)
                        font.pixelSize: 12
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                    }
                    Row {
                        Layout.alignment: Qt.AlignHCenter
                        spacing: 2
                        LinkButton {
                            objectName: "termsLink"
                            text: Str.termsLink
                            fontSize: 13
                            onClicked: screenState.openTerms()
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: "·"
                            color: Theme.text
                            opacity: 0.5
                        }
                        LinkButton {
                            objectName: "privacyLink"
                            text: Str.privacyLink
                            fontSize: 13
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
        color: Qt.rgba(0, 0, 0, 0.35)
        opacity: screenState.operation === AuthScreenState.StartingGuest ? 1 : 0
        visible: opacity > 0
        z: 5
        Behavior on opacity { NumberAnimation { duration: 150 } }

        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.AllButtons
            onWheel: wheel => wheel.accepted = true
        }
        Rectangle {
            anchors.centerIn: parent
            width: veilRow.implicitWidth + 48
            height: veilRow.implicitHeight + 40
            radius: Theme.cardRadius
            color: Theme.dark ? "#16294D" : "white"
            RowLayout {
                id: veilRow
                anchors.centerIn: parent
                spacing: 16
                BusyIndicator {
                    Layout.preferredWidth: 32
                    Layout.preferredHeight: 32
                    running: veil.visible
                }
                Text {
                    text: Str.settingUpDevice
                    color: Theme.text
                    font.pixelSize: 15
                    font.weight: 600
                }
            }
        }
    }
}

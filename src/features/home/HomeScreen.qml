pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tolvane
import Tolvane.Home

// The main screen: the tunnel's state and the one big decision, connect or disconnect, with the
// location below. The column is at most 520 wide; it scrolls when the window is too small and
// otherwise fills the height, the free space split evenly above the button and above the cards.
Rectangle {
    id: screen

    objectName: "homeScreen"
    color: Theme.background

    LayoutMirroring.enabled: screenState.rightToLeft
    LayoutMirroring.childrenInherit: true

    HomeScreenState {
        id: screenState
        onConsentRequested: consentSheet.open()
    }

    readonly property color mutedText: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.6)
    readonly property string chevron: LayoutMirroring.enabled ? "chevron_left" : "chevron_right"

    // A tappable card: the whole surface reacts; its content is laid out in a row.
    component CardButton: AbstractButton {
        id: card

        default property alias content: row.data

        implicitHeight: Math.max(72, row.implicitHeight + 28)
        hoverEnabled: true
        focusPolicy: Qt.StrongFocus
        Accessible.role: Accessible.Button

        background: Rectangle {
            radius: Theme.cardRadius
            color: Theme.card
            border.width: card.visualFocus ? 2 : 1
            border.color: card.visualFocus ? Theme.accentOn : Theme.divider
            Rectangle {
                anchors.fill: parent
                radius: parent.radius
                color: Theme.text
                opacity: card.down ? 0.08 : card.hovered ? 0.04 : 0
            }
        }
        contentItem: RowLayout {
            id: row
            spacing: 14
        }
        leftPadding: 18
        rightPadding: 14
    }

    // A country flag, or the globe.
    component Flag: Text {
        font.family: "Noto Color Emoji"
        font.pixelSize: 26
        Layout.preferredWidth: 36
        horizontalAlignment: Text.AlignHCenter
        Accessible.ignored: true
    }

    // The coloured dot and the protection state.
    component StatusStrip: Rectangle {
        id: strip

        required property int phase
        required property string label
        readonly property color tone: phase === HomeScreenState.Connected ? Theme.protectedColor
                                    : phase === HomeScreenState.Connecting
                                      || phase === HomeScreenState.Disconnecting
                                      ? Theme.inProgressColor : Theme.notProtectedColor

        implicitWidth: stripRow.implicitWidth + 28
        implicitHeight: 34
        radius: height / 2
        color: Qt.rgba(tone.r, tone.g, tone.b, Theme.dark ? 0.16 : 0.10)

        RowLayout {
            id: stripRow
            anchors.centerIn: parent
            spacing: 8
            Rectangle {
                Layout.preferredWidth: 8
                Layout.preferredHeight: 8
                radius: 4
                color: strip.tone
            }
            Text {
                objectName: "statusLabel"
                text: strip.label
                color: strip.tone
                font.pixelSize: 14
                font.weight: 600
            }
        }
    }

    // The session's traffic, received then sent, in figures of equal width.
    component DataSummary: Text {
        required property string received
        required property string sent

        // Always left to right, also inside a right-to-left layout.
        text: "\u200E↓ " + received + "   ·   ↑ " + sent
        color: screen.mutedText
        font.pixelSize: 14
        font.weight: 500
        horizontalAlignment: Text.AlignHCenter
    }

    // What went wrong, and the button that tries the same choice again.
    component ErrorCard: Rectangle {
        id: errorCard

        required property string message
        required property string icon
        required property string action
        signal triggered

        implicitHeight: errorRow.implicitHeight + 28
        radius: Theme.cardRadius
        color: Qt.rgba(Theme.notProtectedColor.r, Theme.notProtectedColor.g,
                       Theme.notProtectedColor.b, Theme.dark ? 0.14 : 0.08)
        border.width: 1
        border.color: Qt.rgba(Theme.notProtectedColor.r, Theme.notProtectedColor.g,
                              Theme.notProtectedColor.b, 0.35)

        RowLayout {
            id: errorRow
            anchors.fill: parent
            anchors.leftMargin: 18
            anchors.rightMargin: 10
            spacing: 14
            Icon {
                Layout.alignment: Qt.AlignVCenter
                name: errorCard.icon
                color: Theme.notProtectedColor
            }
            Text {
                objectName: "errorMessage"
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
                text: errorCard.message
                horizontalAlignment: Text.AlignLeft
                color: Theme.text
                font.pixelSize: 14
                wrapMode: Text.Wrap
            }
            LinkButton {
                objectName: "errorButton"
                Layout.alignment: Qt.AlignVCenter
                text: errorCard.action
                labelColor: Theme.notProtectedColor
                Accessible.name: text
                onClicked: errorCard.triggered()
            }
        }
    }

    Flickable {
        id: scroller

        objectName: "homeScroller"
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, column.implicitHeight)
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ContentWidth {
            width: scroller.width
            height: scroller.contentHeight
            maxWidth: ScreenWidths.home

            ColumnLayout {
                id: column
                anchors.fill: parent
                anchors.leftMargin: 20
                anchors.rightMargin: 20
                spacing: 0

                // Title bar: the brand mark and name, and the settings.
                RowLayout {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 64
                    spacing: 10
                    ShieldImage {
                        size: 30
                    }
                    Text {
                        Layout.fillWidth: true
                        // The product's name is a brand mark, the same in every language.
                        text: "TolvaneVPN"
                        horizontalAlignment: Text.AlignLeft
                        color: Theme.text
                        font.pixelSize: Theme.appBarTitleSize
                        font.weight: 800
                        Accessible.role: Accessible.Heading
                    }
                    ToolButton {
                        objectName: "settingsButton"
                        Accessible.name: Str.settingsTitle
                        ToolTip.text: Str.settingsTitle
                        ToolTip.visible: hovered
                        ToolTip.delay: 600
                        onClicked: screenState.openSettings()
                        contentItem: Icon {
                            name: "settings"
                            color: Theme.text
                        }
                    }
                }

                // The two gaps share the free height evenly: the same bounds for both.
                Item {
                    objectName: "gapAboveButton"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.minimumHeight: 20
                    Layout.preferredHeight: 20
                }

                ConnectButton {
                    objectName: "connectButton"
                    Layout.alignment: Qt.AlignHCenter
                    phase: screenState.phase
                    quickMode: screenState.quickMode
                    label: screenState.buttonLabel
                    hint: screenState.buttonHint
                    elapsed: screenState.elapsed
                    onClicked: screenState.connectTap()
                }

                StatusStrip {
                    objectName: "statusStrip"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.topMargin: 22
                    phase: screenState.phase
                    label: screenState.statusLabel
                }

                DataSummary {
                    objectName: "dataSummary"
                    Layout.fillWidth: true
                    Layout.topMargin: 12
                    visible: screenState.phase === HomeScreenState.Connected
                    received: screenState.receivedText
                    sent: screenState.sentText
                }

                Item {
                    objectName: "gapAboveCards"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.minimumHeight: 20
                    Layout.preferredHeight: 20
                }

                ErrorCard {
                    objectName: "errorCard"
                    Layout.fillWidth: true
                    Layout.bottomMargin: 12
                    visible: screenState.phase === HomeScreenState.Error
                    message: screenState.errorMessage
                    icon: screenState.errorIcon
                    action: screenState.errorAction
                    onTriggered: screenState.retry()
                }

                CardButton {
                    objectName: "lastConnectedCard"
                    Layout.fillWidth: true
                    Layout.bottomMargin: 12
                    visible: screenState.lastLocationShown
                    Accessible.name: Str.lastConnected + ", " + screenState.lastLocationLabel
                    onClicked: screenState.reconnectLast()

                    Flag {
                        text: screenState.lastLocationFlag
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            Layout.fillWidth: true
                            text: Str.lastConnected
                            horizontalAlignment: Text.AlignLeft
                            color: screen.mutedText
                            font.pixelSize: 12
                            font.weight: 600
                            elide: Text.ElideRight
                        }
                        Text {
                            objectName: "lastConnectedLabel"
                            Layout.fillWidth: true
                            text: screenState.lastLocationLabel
                            horizontalAlignment: Text.AlignLeft
                            color: Theme.text
                            font.pixelSize: 16
                            font.weight: 600
                            elide: Text.ElideRight
                        }
                    }
                    Icon {
                        name: "replay"
                        color: Theme.accentOn
                    }
                }

                CardButton {
                    objectName: "locationCard"
                    Layout.fillWidth: true
                    Layout.bottomMargin: 24
                    Accessible.name: screenState.locationLabel
                    onClicked: screenState.openLocations()

                    Flag {
                        text: screenState.locationFlag
                    }
                    Text {
                        objectName: "locationLabel"
                        Layout.fillWidth: true
                        text: screenState.locationLabel
                        horizontalAlignment: Text.AlignLeft
                        color: Theme.text
                        font.pixelSize: 16
                        font.weight: 600
                        elide: Text.ElideRight
                    }
                    Icon {
                        objectName: "locationChevron"
                        name: screen.chevron
                        color: screen.mutedText
                    }
                }
            }
        }
    }

    // Explains the VPN permission before the platform asks for it. Closing it any other way
    // than through "continue" answers no.
    Drawer {
        id: consentSheet

        property bool answered: false

        objectName: "consentSheet"
        edge: Qt.BottomEdge
        modal: true
        width: screen.width
        height: sheetContent.implicitHeight + 38
        onAboutToShow: answered = false
        Overlay.modal: Rectangle {
            color: Qt.rgba(0, 0, 0, 0.45)
        }
        onClosed: {
            if (!answered)
                screenState.answerConsent(false)
        }

        function answer(yes) {
            answered = true
            screenState.answerConsent(yes)
            close()
        }

        background: Rectangle {
            color: Theme.dark ? Theme.snackBarBackground : Theme.card
            radius: 24
            // Square bottom corners: only the top edge is rounded.
            Rectangle {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: parent.radius
                color: parent.color
            }
        }

        ColumnLayout {
            id: sheetContent
            anchors.horizontalCenter: parent.horizontalCenter
            y: 14
            width: Math.min(parent.width - 48, ScreenWidths.home - 40)
            spacing: 0

            // The sheet's grab handle.
            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 36
                Layout.preferredHeight: 4
                Layout.bottomMargin: 18
                radius: 2
                color: Theme.divider
            }

            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 64
                Layout.preferredHeight: 64
                radius: 32
                color: Qt.rgba(Theme.accentOn.r, Theme.accentOn.g, Theme.accentOn.b, 0.14)
                Icon {
                    anchors.centerIn: parent
                    name: "vpn_lock"
                    size: 32
                    color: Theme.accentOn
                }
            }
            Text {
                Layout.topMargin: 18
                Layout.fillWidth: true
                text: Str.vpnPermissionTitle
                color: Theme.text
                font.pixelSize: 22
                font.weight: 800
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                Accessible.role: Accessible.Heading
            }
            Text {
                Layout.topMargin: 10
                Layout.fillWidth: true
                text: Str.vpnPermissionBody
                color: screen.mutedText
                font.pixelSize: 15
                lineHeight: 1.25
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            PrimaryButton {
                objectName: "consentContinue"
                Layout.topMargin: 24
                Layout.fillWidth: true
                text: Str.continueLabel
                Accessible.name: text
                onClicked: consentSheet.answer(true)
            }
            LinkButton {
                objectName: "consentNotNow"
                Layout.topMargin: 8
                Layout.alignment: Qt.AlignHCenter
                text: Str.notNow
                Accessible.name: text
                onClicked: consentSheet.answer(false)
            }
        }
    }
}

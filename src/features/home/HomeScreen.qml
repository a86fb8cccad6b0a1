pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tolvane
import Tolvane.Home

// The main screen: the tunnel's state and the one big decision, connect or disconnect, with the
// location below. The column is at most the screen's width wide; it scrolls when the window is too small and
// otherwise fills the height, the free space split evenly above the button and above the cards.
Rectangle {
    id: screen

    objectName: "homeScreen"
    color: Theme.color.background

    HomeScreenState {
        id: screenState
        onConsentRequested: consentSheet.open()
    }

    readonly property string chevron: LayoutMirroring.enabled ? "chevron_left" : "chevron_right"
    // The screen the location card opens: the stack makes it ahead while this one is still.
    readonly property string opensNext: "/locations"

    // A tappable card: the whole surface reacts; its content is laid out in a row.
    component CardButton: AbstractButton {
        id: card

        default property alias content: row.data

        implicitHeight: Math.max(Theme.size.card, row.implicitHeight + 2 * Theme.spacing.s175)
        hoverEnabled: true
        focusPolicy: Qt.StrongFocus
        Accessible.role: Accessible.Button

        background: Rectangle {
            radius: Theme.radius.xl
            color: Theme.color.card
            border.width: card.visualFocus ? Theme.size.borderFocused : Theme.size.border
            border.color: card.visualFocus ? Theme.color.accentOn : Theme.color.fieldBorder
            Rectangle {
                anchors.fill: parent
                radius: parent.radius
                color: Theme.color.text
                opacity: card.down ? Theme.opacity.tilePressed : card.hovered ? Theme.opacity.tileHovered : 0
            }
        }
        // Its parts name each other by id, so the control builds it at once.
        contentItem: RowLayout { // qmllint disable deferred-property-id
            id: row
            spacing: Theme.spacing.s175
        }
        leftPadding: Theme.spacing.s200
        rightPadding: Theme.spacing.s175
    }

    // A country flag, or the globe.
    component Flag: Text {
        textFormat: Text.PlainText
        font.family: "Noto Color Emoji"
        font.pixelSize: Theme.fontSize.flag
        Layout.preferredWidth: Theme.size.badge
        horizontalAlignment: Text.AlignHCenter
        Accessible.ignored: true
    }

    // The coloured dot and the protection state.
    component StatusStrip: Rectangle {
        id: strip

        required property int phase
        required property string label
        readonly property color tone: phase === HomeScreenState.Connected ? Theme.color.statusProtected
                                    : phase === HomeScreenState.Connecting
                                      || phase === HomeScreenState.Disconnecting
                                      ? Theme.color.statusInProgress
                                      : Theme.color.statusNotProtected

        implicitWidth: stripRow.implicitWidth + 2 * Theme.spacing.s175
        implicitHeight: stripRow.implicitHeight + 2 * Theme.spacing.s100
        radius: height / 2
        color: Theme.tint(tone)

        RowLayout {
            id: stripRow
            anchors.centerIn: parent
            spacing: Theme.spacing.s100
            Rectangle {
                Layout.preferredWidth: Theme.size.dot
                Layout.preferredHeight: Theme.size.dot
                radius: width / 2
                color: strip.tone
            }
            Text {
                objectName: "statusLabel"
                textFormat: Text.PlainText
                text: strip.label
                color: strip.tone
                font.pixelSize: Theme.fontSize.label
                font.weight: Font.DemiBold
            }
        }
    }

    // The session's traffic, received then sent, in figures of equal width.
    component DataSummary: Text {
        required property string received
        required property string sent

        textFormat: Text.PlainText
        // Always left to right, also inside a right-to-left layout.
        text: "\u200E↓ " + received + "   ·   ↑ " + sent
        color: Theme.color.textSecondary
        font.pixelSize: Theme.fontSize.label
        font.weight: Font.Medium
        horizontalAlignment: Text.AlignHCenter
    }

    // What went wrong, and the button that tries the same choice again.
    component ErrorCard: Rectangle {
        id: errorCard

        required property string message
        required property string icon
        required property string action
        signal triggered

        implicitHeight: errorRow.implicitHeight + 2 * Theme.spacing.s175
        radius: Theme.radius.xl
        color: Theme.tint(Theme.color.statusNotProtected)
        border.width: Theme.size.border
        border.color: Theme.color.statusNotProtected

        RowLayout {
            id: errorRow
            anchors.fill: parent
            anchors.leftMargin: Theme.spacing.s200
            anchors.rightMargin: Theme.spacing.s150
            spacing: Theme.spacing.s175
            Icon {
                Layout.alignment: Qt.AlignVCenter
                name: errorCard.icon
                color: Theme.color.statusNotProtected
            }
            Text {
                objectName: "errorMessage"
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
                textFormat: Text.PlainText
                text: errorCard.message
                horizontalAlignment: Text.AlignLeft
                color: Theme.color.text
                font.pixelSize: Theme.fontSize.label
                wrapMode: Text.Wrap
            }
            LinkButton {
                objectName: "errorButton"
                Layout.alignment: Qt.AlignVCenter
                text: errorCard.action
                labelColor: Theme.color.statusNotProtected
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
                anchors.leftMargin: Theme.spacing.s250
                anchors.rightMargin: Theme.spacing.s250
                spacing: 0

                // Title bar: the brand mark and name, and the settings.
                RowLayout {
                    Layout.fillWidth: true
                    Layout.preferredHeight: Theme.size.appBar
                    spacing: Theme.spacing.s150
                    ShieldImage {
                        size: Theme.size.shieldS
                    }
                    Text {
                        Layout.fillWidth: true
                        textFormat: Text.PlainText
                        // The product's name is a brand mark, the same in every language.
                        text: "TolvaneVPN"
                        horizontalAlignment: Text.AlignLeft
                        color: Theme.color.text
                        font.pixelSize: Theme.fontSize.title
                        font.weight: Font.ExtraBold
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
                            color: Theme.color.text
                        }
                    }
                }

                // The two gaps share the free height evenly: the same bounds for both.
                Item {
                    objectName: "gapAboveButton"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.minimumHeight: Theme.spacing.s250
                    Layout.preferredHeight: Theme.spacing.s250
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
                    Layout.topMargin: Theme.spacing.s300
                    phase: screenState.phase
                    label: screenState.statusLabel
                }

                DataSummary {
                    objectName: "dataSummary"
                    Layout.fillWidth: true
                    Layout.topMargin: Theme.spacing.s150
                    visible: screenState.phase === HomeScreenState.Connected
                    received: screenState.receivedText
                    sent: screenState.sentText
                }

                Item {
                    objectName: "gapAboveCards"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.minimumHeight: Theme.spacing.s250
                    Layout.preferredHeight: Theme.spacing.s250
                }

                ErrorCard {
                    objectName: "errorCard"
                    Layout.fillWidth: true
                    Layout.bottomMargin: Theme.spacing.s150
                    visible: screenState.phase === HomeScreenState.Error
                    message: screenState.errorMessage
                    icon: screenState.errorIcon
                    action: screenState.errorAction
                    onTriggered: screenState.retry()
                }

                CardButton {
                    objectName: "lastConnectedCard"
                    Layout.fillWidth: true
                    Layout.bottomMargin: Theme.spacing.s150
                    visible: screenState.lastLocationShown
                    Accessible.name: Str.lastConnected + ", " + screenState.lastLocationLabel
                    onClicked: screenState.reconnectLast()

                    Flag {
                        text: screenState.lastLocationFlag
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: Theme.spacing.s025
                        Text {
                            Layout.fillWidth: true
                            textFormat: Text.PlainText
                            text: Str.lastConnected
                            horizontalAlignment: Text.AlignLeft
                            color: Theme.color.textSecondary
                            font.pixelSize: Theme.fontSize.caption
                            font.weight: Font.DemiBold
                            elide: Text.ElideRight
                        }
                        Text {
                            objectName: "lastConnectedLabel"
                            Layout.fillWidth: true
                            textFormat: Text.PlainText
                            text: screenState.lastLocationLabel
                            horizontalAlignment: Text.AlignLeft
                            color: Theme.color.text
                            font.pixelSize: Theme.fontSize.bodyLarge
                            font.weight: Font.DemiBold
                            elide: Text.ElideRight
                        }
                    }
                    Icon {
                        name: "replay"
                        color: Theme.color.accentOn
                    }
                }

                CardButton {
                    objectName: "locationCard"
                    Layout.fillWidth: true
                    Layout.bottomMargin: Theme.spacing.s300
                    Accessible.name: screenState.locationLabel
                    onClicked: screenState.openLocations()

                    Flag {
                        text: screenState.locationFlag
                    }
                    Text {
                        objectName: "locationLabel"
                        Layout.fillWidth: true
                        textFormat: Text.PlainText
                        text: screenState.locationLabel
                        horizontalAlignment: Text.AlignLeft
                        color: Theme.color.text
                        font.pixelSize: Theme.fontSize.bodyLarge
                        font.weight: Font.DemiBold
                        elide: Text.ElideRight
                    }
                    Icon {
                        objectName: "locationChevron"
                        name: screen.chevron
                        color: Theme.color.textSubtle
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
        height: sheetContent.implicitHeight + Theme.spacing.s150 + Theme.spacing.s300
        onAboutToShow: answered = false
        Overlay.modal: Rectangle {
            color: Theme.color.scrim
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
            color: Theme.color.raised
            radius: Theme.radius.xl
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
            y: Theme.spacing.s150
            width: Math.min(parent.width, ScreenWidths.home) - 2 * Theme.spacing.s300
            spacing: 0

            // The sheet's grab handle.
            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: Theme.size.sheetHandle
                Layout.preferredHeight: Theme.spacing.s050
                Layout.bottomMargin: Theme.spacing.s200
                radius: height / 2
                color: Theme.color.divider
            }

            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: Theme.size.badgeL
                Layout.preferredHeight: Theme.size.badgeL
                radius: width / 2
                color: Theme.tint(Theme.color.accentOn)
                Icon {
                    anchors.centerIn: parent
                    name: "vpn_lock"
                    size: Theme.size.spinner
                    color: Theme.color.accentOn
                }
            }
            Text {
                Layout.topMargin: Theme.spacing.s200
                Layout.fillWidth: true
                textFormat: Text.PlainText
                text: Str.vpnPermissionTitle
                color: Theme.color.text
                font.pixelSize: Theme.fontSize.timer
                font.weight: Font.ExtraBold
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                Accessible.role: Accessible.Heading
            }
            Text {
                Layout.topMargin: Theme.spacing.s150
                Layout.fillWidth: true
                textFormat: Text.PlainText
                text: Str.vpnPermissionBody
                color: Theme.color.textSecondary
                font.pixelSize: Theme.fontSize.body
                lineHeight: 1.25
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            PrimaryButton {
                objectName: "consentContinue"
                Layout.topMargin: Theme.spacing.s300
                Layout.fillWidth: true
                text: Str.continueLabel
                Accessible.name: text
                onClicked: consentSheet.answer(true)
            }
            LinkButton {
                objectName: "consentNotNow"
                Layout.topMargin: Theme.spacing.s100
                Layout.alignment: Qt.AlignHCenter
                text: Str.notNow
                Accessible.name: text
                onClicked: consentSheet.answer(false)
            }
        }
    }
}

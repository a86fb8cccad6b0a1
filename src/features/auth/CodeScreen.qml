pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tolvane
import Tolvane.Auth

// The one-time code: six boxes over a transparent field that takes the typing and pasting; the
// sixth character submits.
Rectangle {
    id: screen

    objectName: "codeScreen"
    color: Theme.color.background

    CodeScreenState {
        id: screenState
        onMessage: text => Snacks.show(text)
        onFocusRequested: codeField.forceActiveFocus()
        // The type information knows the input method only as an object.
        onKeyboardRequested: Qt.inputMethod.show() // qmllint disable type
    }

    // The state's one change signal also fires on each countdown tick and keystroke: shake only
    // when an error appears.
    readonly property bool errorShown: screenState.errorText !== ""
    onErrorShownChanged: if (errorShown) shake.restart()

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        TopBar {
            Layout.fillWidth: true
            leadingIcon: "arrow_back"
            leadingLabel: Str.back
            onLeadingClicked: {
                if (!Router.pop())
                    Router.navigate("/auth")
            }
        }

        ContentWidth {
            Layout.fillWidth: true
            Layout.fillHeight: true
            maxWidth: ScreenWidths.code

            ColumnLayout {
                anchors.fill: parent
                anchors.leftMargin: Theme.spacing.s300
                anchors.rightMargin: Theme.spacing.s300
                anchors.bottomMargin: Theme.spacing.s300
                spacing: 0

                Text {
                    Layout.topMargin: Theme.spacing.s200
                    Layout.fillWidth: true
                    textFormat: Text.PlainText
                    text: Str.codeTitle
                    color: Theme.color.text
                    font.pixelSize: Theme.fontSize.headline
                    font.weight: Font.ExtraBold
                    wrapMode: Text.Wrap
                    NumberAnimation on opacity { from: 0; to: 1; duration: Theme.motion.appear }
                }
                Text {
                    objectName: "codeSentTo"
                    Layout.topMargin: Theme.spacing.s100
                    Layout.fillWidth: true
                    textFormat: Text.PlainText
                    text: (Str.language, Str.codeSentTo(screenState.email))
                    color: Theme.color.textSecondary
                    font.pixelSize: Theme.fontSize.body
                    wrapMode: Text.Wrap
                }

                Item {
                    id: boxes
                    objectName: "codeBoxes"
                    // A code reads left to right in every language.
                    LayoutMirroring.enabled: false
                    LayoutMirroring.childrenInherit: true
                    Layout.topMargin: Theme.spacing.s400
                    Layout.fillWidth: true
                    Layout.preferredHeight: Theme.size.codeBoxHeight

                    TextInput {
                        id: codeField
                        objectName: "codeField"
                        anchors.fill: parent
                        // Fully transparent: the boxes show what it holds.
                        color: "transparent"
                        selectionColor: "transparent"
                        selectedTextColor: "transparent"
                        cursorVisible: false
                        cursorDelegate: Item {}
                        maximumLength: screenState.codeLength
                        inputMethodHints: Qt.ImhPreferNumbers | Qt.ImhNoPredictiveText
                        text: screenState.code
                        onTextEdited: screenState.code = text
                        Accessible.name: Str.codeFieldLabel

                        // The boxes above it take no input: a tap reaches the field.
                        MouseArea {
                            anchors.fill: parent
                            onClicked: screenState.showKeyboard(codeField.activeFocus)
                        }
                    }

                    Row {
                        id: boxRow
                        anchors.horizontalCenter: parent.horizontalCenter
                        spacing: Math.max(Theme.spacing.s075, Math.min(Theme.spacing.s150,
                                 (boxes.width - screenState.codeLength * Theme.size.codeBoxWidth) / (screenState.codeLength - 1)))
                        transform: Translate { id: shakeShift }

                        Repeater {
                            model: screenState.codeLength
                            Rectangle {
                                id: box
                                required property int index
                                readonly property bool next: index === screenState.code.length && !screenState.verifying
                                objectName: "codeBox" + index
                                width: Math.min(Theme.size.codeBoxWidth,
                                                (boxes.width - (screenState.codeLength - 1) * boxRow.spacing) / screenState.codeLength)
                                height: Theme.size.codeBoxHeight
                                radius: Theme.radius.m
                                color: Theme.color.fieldFill
                                border.width: next ? Theme.size.borderFocused : Theme.size.border
                                border.color: screenState.errorText !== "" ? Theme.color.error
                                            : next ? Theme.color.accentOn : Theme.color.fieldBorder
                                Text {
                                    anchors.centerIn: parent
                                    textFormat: Text.PlainText
                                    text: screenState.code.charAt(box.index)
                                    color: Theme.color.text
                                    font.pixelSize: Theme.fontSize.code
                                    font.weight: Font.Bold
                                }
                            }
                        }
                    }

                    SequentialAnimation {
                        id: shake
                        objectName: "codeShake"
                        // Swings that die down: each one's reach and share of the whole.
                        NumberAnimation { target: shakeShift; property: "x"; to: -Theme.size.shake; duration: Theme.motion.shake * 0.125 }
                        NumberAnimation { target: shakeShift; property: "x"; to: Theme.size.shake; duration: Theme.motion.shake * 0.25 }
                        NumberAnimation { target: shakeShift; property: "x"; to: -Theme.size.shake * 0.6; duration: Theme.motion.shake * 0.25 }
                        NumberAnimation { target: shakeShift; property: "x"; to: Theme.size.shake * 0.4; duration: Theme.motion.shake * 0.2 }
                        NumberAnimation { target: shakeShift; property: "x"; to: 0; duration: Theme.motion.shake * 0.175 }
                    }
                }

                Text {
                    objectName: "codeError"
                    Layout.topMargin: Theme.spacing.s150
                    Layout.fillWidth: true
                    visible: screenState.errorText !== ""
                    textFormat: Text.PlainText
                    text: screenState.errorText
                    color: Theme.color.error
                    font.pixelSize: Theme.fontSize.label
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }

                BusyIndicator {
                    objectName: "codeVerifying"
                    Layout.topMargin: Theme.spacing.s200
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: Theme.size.spinner
                    Layout.preferredHeight: Theme.size.spinner
                    visible: screenState.verifying
                    running: screenState.verifying
                }

                Item {
                    Layout.fillHeight: true
                }

                LinkButton {
                    objectName: "resendButton"
                    Layout.alignment: Qt.AlignHCenter
                    text: screenState.secondsLeft > 0 ? (Str.language, Str.resendIn(screenState.secondsLeft))
                                                      : Str.resendCode
                    enabled: screenState.secondsLeft === 0
                    onClicked: screenState.resend()
                }
                LinkButton {
                    objectName: "editEmailButton"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.topMargin: Theme.spacing.s050
                    text: Str.editEmail
                    onClicked: screenState.editEmail()
                }
            }
        }
    }
}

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
    color: Theme.background

    CodeScreenState {
        id: screenState
        onMessage: text => Snacks.show(text)
        onFocusRequested: codeField.forceActiveFocus()
        onKeyboardRequested: Qt.inputMethod.show()
        onErrorTextChanged: if (errorText !== "") shake.restart()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        TopBar {
            Layout.fillWidth: true
            leadingIcon: "arrow_back"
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
                anchors.leftMargin: 24
                anchors.rightMargin: 24
                anchors.bottomMargin: 24
                spacing: 0

                Text {
                    Layout.topMargin: 16
                    Layout.fillWidth: true
                    text: Str.codeTitle
                    color: Theme.text
                    font.pixelSize: 26
                    font.weight: 800
                    wrapMode: Text.Wrap
                    opacity: 0
                    NumberAnimation on opacity { to: 1; duration: 300 }
                }
                Text {
                    objectName: "codeSentTo"
                    Layout.topMargin: 8
                    Layout.fillWidth: true
                    text: Str.codeSentTo(screenState.email)
                    color: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.6)
                    font.pixelSize: 15
                    wrapMode: Text.Wrap
                }

                Item {
                    id: boxes
                    objectName: "codeBoxes"
                    Layout.topMargin: 32
                    Layout.fillWidth: true
                    Layout.preferredHeight: 60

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
                        maximumLength: 6
                        inputMethodHints: Qt.ImhPreferNumbers | Qt.ImhNoPredictiveText
                        text: screenState.code
                        onTextEdited: screenState.code = text
                        Accessible.name: Str.codeTitle
                    }

                    Row {
                        id: boxRow
                        anchors.horizontalCenter: parent.horizontalCenter
                        spacing: Math.max(6, Math.min(12, (boxes.width - 6 * 52) / 5))
                        transform: Translate { id: shakeShift }

                        Repeater {
                            model: 6
                            Rectangle {
                                id: box
                                required property int index
                                readonly property bool next: index === screenState.code.length && !screenState.verifying
                                objectName: "codeBox" + index
                                width: Math.min(52, (boxes.width - 5 * boxRow.spacing) / 6)
                                height: 60
                                radius: 14
                                color: Theme.fieldFill
                                border.width: next ? 2 : 1
                                border.color: screenState.errorText !== "" ? Theme.notProtectedColor
                                            : next ? Theme.accentOn : Theme.fieldBorder
                                Text {
                                    anchors.centerIn: parent
                                    text: screenState.code.charAt(box.index)
                                    color: Theme.text
                                    font.pixelSize: 24
                                    font.weight: 700
                                }
                            }
                        }
                    }

                    MouseArea {
                        anchors.fill: parent
                        onClicked: screenState.showKeyboard(codeField.activeFocus)
                    }

                    SequentialAnimation {
                        id: shake
                        NumberAnimation { target: shakeShift; property: "x"; to: -10; duration: 50 }
                        NumberAnimation { target: shakeShift; property: "x"; to: 10; duration: 100 }
                        NumberAnimation { target: shakeShift; property: "x"; to: -6; duration: 100 }
                        NumberAnimation { target: shakeShift; property: "x"; to: 4; duration: 80 }
                        NumberAnimation { target: shakeShift; property: "x"; to: 0; duration: 70 }
                    }
                }

                Text {
                    objectName: "codeError"
                    Layout.topMargin: 12
                    Layout.fillWidth: true
                    visible: screenState.errorText !== ""
                    text: screenState.errorText
                    color: Theme.notProtectedColor
                    font.pixelSize: 14
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }

                BusyIndicator {
                    objectName: "codeVerifying"
                    Layout.topMargin: 16
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: 32
                    Layout.preferredHeight: 32
                    visible: screenState.verifying
                    running: screenState.verifying
                }

                Item {
                    Layout.fillHeight: true
                }

                LinkButton {
                    objectName: "resendButton"
                    Layout.alignment: Qt.AlignHCenter
                    text: screenState.secondsLeft > 0 ? Str.resendIn(screenState.secondsLeft) : Str.resendCode
                    enabled: screenState.secondsLeft === 0
                    onClicked: screenState.resend()
                }
                LinkButton {
                    objectName: "editEmailButton"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.topMargin: 4
                    text: Str.editEmail
                    onClicked: screenState.editEmail()
                }
            }
        }
    }
}

pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Tolvane
import Tolvane.Devices

// The account holds all its device slots: remove another device, try again, or sign out. Once
// this installation holds a slot, the route gates move on by themselves.
Rectangle {
    id: screen

    objectName: "deviceLimitScreen"
    color: Theme.background

    LayoutMirroring.enabled: screenState.rightToLeft
    LayoutMirroring.childrenInherit: true

    DeviceLimitScreenState {
        id: screenState
        onMessage: text => Snacks.show(text)
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        TopBar {
            Layout.fillWidth: true
            title: Str.deviceLimitTitle

            LinkButton {
                objectName: "signOutButton"
                text: Str.signOut
                enabled: !screenState.busy
                onClicked: screenState.signOut()
            }
        }

        ContentWidth {
            Layout.fillWidth: true
            Layout.fillHeight: true
            maxWidth: ScreenWidths.deviceLimit

            ColumnLayout {
                anchors.fill: parent
                anchors.leftMargin: 20
                anchors.rightMargin: 20
                anchors.topMargin: 8
                anchors.bottomMargin: 20
                spacing: 16

                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: intro.implicitHeight + 32
                    radius: Theme.cardRadius
                    color: Qt.rgba(Theme.amber.r, Theme.amber.g, Theme.amber.b, 0.12)

                    RowLayout {
                        id: intro
                        anchors.fill: parent
                        anchors.margins: 16
                        spacing: 14
                        Icon {
                            Layout.alignment: Qt.AlignTop
                            name: "devices"
                            size: 24
                            color: Theme.amber
                        }
                        Text {
                            objectName: "deviceLimitBodyText"
                            Layout.fillWidth: true
                            text: Str.deviceLimitBody
                            color: Theme.text
                            font.pixelSize: 15
                            lineHeight: 1.35
                            wrapMode: Text.Wrap
                        }
                    }
                }

                DeviceList {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    removeEnabled: !screenState.busy
                    onRemoveRequested: id => screenState.remove(id)
                }

                PrimaryButton {
                    objectName: "tryAgainButton"
                    Layout.fillWidth: true
                    text: Str.deviceLimitTryAgain
                    busy: screenState.busy
                    enabled: !screenState.busy
                    onClicked: screenState.tryAgain()
                    Accessible.name: Str.deviceLimitTryAgain
                }
            }
        }
    }
}

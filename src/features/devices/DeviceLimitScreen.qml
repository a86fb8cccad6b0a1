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
    color: Theme.color.background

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
                anchors.leftMargin: Theme.spacing.s250
                anchors.rightMargin: Theme.spacing.s250
                anchors.topMargin: Theme.spacing.s100
                anchors.bottomMargin: Theme.spacing.s250
                spacing: Theme.spacing.s200

                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: intro.implicitHeight + 2 * Theme.spacing.s200
                    radius: Theme.radius.xl
                    color: Theme.tint(Theme.color.amber)

                    RowLayout {
                        id: intro
                        anchors.fill: parent
                        anchors.margins: Theme.spacing.s200
                        spacing: Theme.spacing.s175
                        Icon {
                            Layout.alignment: Qt.AlignTop
                            name: "devices"
                            size: Theme.size.icon
                            color: Theme.color.amber
                        }
                        Text {
                            objectName: "deviceLimitBodyText"
                            Layout.fillWidth: true
                            textFormat: Text.PlainText
                            text: Str.deviceLimitBody
                            color: Theme.color.text
                            font.pixelSize: Theme.fontSize.body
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

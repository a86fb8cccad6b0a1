pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Tolvane
import Tolvane.Devices

// The account's devices, opened from the settings: any device but this one can be removed.
Rectangle {
    id: screen

    objectName: "devicesScreen"
    color: Theme.color.background

    DevicesScreenState {
        id: screenState
        onMessage: text => Snacks.show(text)
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        TopBar {
            Layout.fillWidth: true
            title: Str.devicesTitle
            leadingIcon: "arrow_back"
            leadingLabel: Str.back
            onLeadingClicked: screenState.back()
        }

        ContentWidth {
            Layout.fillWidth: true
            Layout.fillHeight: true
            maxWidth: ScreenWidths.devices

            DeviceList {
                anchors.fill: parent
                anchors.leftMargin: Theme.spacing.s250
                anchors.rightMargin: Theme.spacing.s250
                anchors.topMargin: Theme.spacing.s100
                anchors.bottomMargin: Theme.spacing.s250
                onRemoveRequested: id => screenState.remove(id)
            }
        }
    }
}

pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Tolvane
import Tolvane.Devices

// The account's devices, opened from the settings: any device but this one can be removed.
Rectangle {
    id: screen

    objectName: "devicesScreen"
    color: Theme.background

    LayoutMirroring.enabled: screenState.rightToLeft
    LayoutMirroring.childrenInherit: true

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
            onLeadingClicked: screenState.back()
        }

        ContentWidth {
            Layout.fillWidth: true
            Layout.fillHeight: true
            maxWidth: ScreenWidths.devices

            DeviceList {
                anchors.fill: parent
                anchors.leftMargin: 20
                anchors.rightMargin: 20
                anchors.topMargin: 8
                anchors.bottomMargin: 20
                onRemoveRequested: id => screenState.remove(id)
            }
        }
    }
}

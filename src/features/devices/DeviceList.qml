pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tolvane
import Tolvane.Devices

// The account's devices: a spinner while the list first loads, the failure with a retry button,
// or one tile per device.
Item {
    id: list

    // False while the screen is busy: no remove button acts then.
    property bool removeEnabled: true
    signal removeRequested(string deviceId)

    DeviceListState {
        id: listState
    }

    BusyIndicator {
        objectName: "devicesSpinner"
        anchors.centerIn: parent
        running: listState.status === DeviceListState.Loading
        visible: running
    }

    ColumnLayout {
        objectName: "devicesErrorColumn"
        anchors.centerIn: parent
        width: Math.min(parent.width, ScreenWidths.code)
        visible: listState.status === DeviceListState.Failed
        spacing: Theme.spacing.s150

        Icon {
            Layout.alignment: Qt.AlignHCenter
            name: "cloud_off"
            size: Theme.size.iconHero
            color: Theme.color.textHint
        }
        Text {
            Layout.fillWidth: true
            textFormat: Text.PlainText
            text: Str.genericError
            color: Theme.color.text
            font.pixelSize: Theme.fontSize.body
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        LinkButton {
            objectName: "retryButton"
            Layout.alignment: Qt.AlignHCenter
            text: Str.retry
            onClicked: listState.retry()
        }
    }

    ListView {
        id: view
        objectName: "devicesList"
        anchors.fill: parent
        visible: listState.status === DeviceListState.Ready
        model: listState.tiles
        spacing: Theme.spacing.s150
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        delegate: DeviceTile {
            required property var modelData
            width: view.width
            deviceId: modelData.deviceId
            icon: modelData.icon
            title: modelData.title
            subtitle: modelData.subtitle
            current: modelData.current
            removeEnabled: list.removeEnabled
            onRemoveRequested: id => list.removeRequested(id)
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Tolvane

// TolvaneVpnApp: the application's window, its theme and the routed screens.
ApplicationWindow {
    id: window

    objectName: "tolvaneVpnApp"
    visible: false
    width: 1280
    height: 720
    color: Theme.background

    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.primary: Theme.brand
    Material.accent: Theme.brand
    Material.background: Theme.background
    Material.foreground: Theme.text

    ScreenStack {
        id: screens
        anchors.fill: parent
    }

    SnackBar {
        id: snackBar
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        z: 10
    }

    Connections {
        target: Snacks
        function onRequested(text) { snackBar.show(text) }
    }
}

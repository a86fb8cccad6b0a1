pragma ComponentBehavior: Bound
import QtQuick
import Tolvane

// TolvaneVpnApp: the application's window, its theme and the routed screens.
AppWindow {
    id: window

    objectName: "tolvaneVpnApp"
    visible: false

    // Right-to-left languages mirror every screen, its popups and the snack bar.
    LayoutMirroring.enabled: Str.rightToLeft
    LayoutMirroring.childrenInherit: true

    ScreenStack {
        id: screens
        anchors.fill: parent
    }

    SnackBar {
        id: snackBar
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: Theme.spacing.s300
        z: 10
    }

    Binding {
        target: Motion
        property: "live"
        value: window.visible
    }

    Connections {
        target: Snacks
        function onRequested(text) { snackBar.show(text) }
    }
}

import QtQuick
import QtQuick.Controls.Material

ApplicationWindow {
    id: window
    objectName: "mainWindow"
    title: "tolvanevpn"
    width: 1280
    height: 720
    visible: false
    Material.theme: Material.System
}

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Tolvane

// A window in the application's theme: its page colour and the Material palette follow Theme.
ApplicationWindow {
    width: 1280
    height: 720
    color: Theme.background

    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.primary: Theme.brand
    Material.accent: Theme.brand
    Material.background: Theme.background
    Material.foreground: Theme.text
}

pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Tolvane

// A window in the application's theme: its page colour and the Material palette follow Theme.
ApplicationWindow {
    width: Theme.size.windowWidth
    height: Theme.size.windowHeight
    color: Theme.color.background

    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.primary: Theme.color.brand
    Material.accent: Theme.color.brand
    Material.background: Theme.color.background
    Material.foreground: Theme.color.text
}

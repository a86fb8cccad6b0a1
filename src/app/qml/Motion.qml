pragma Singleton
pragma ComponentBehavior: Bound
import QtQml

// Whether endless decorative motion may run. The window clears it while it is hidden (in the
// tray), so that a hidden client does not wake up sixty times a second for nothing.
QtObject {
    property bool live: true
}

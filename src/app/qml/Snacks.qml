pragma Singleton
pragma ComponentBehavior: Bound
import QtQml

// Screens ask for a transient message here; the window shows it above every screen, so it
// outlives a navigation.
QtObject {
    signal requested(string text)

    function show(text) {
        requested(text)
    }
}

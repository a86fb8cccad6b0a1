pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls

// The list is being fetched.
BusyIndicator {
    objectName: "locationsLoading"
    running: true
}

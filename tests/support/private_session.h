#pragma once

// Runs a test executable inside a desktop session of its own: a private X server, a private
// session bus and, when asked, a tray host on that bus. The executable starts itself again as a
// child with DISPLAY, DBUS_SESSION_BUS_ADDRESS and QT_QPA_PLATFORM=xcb set before its
// QGuiApplication exists, and passes the child's status on. The parent keeps the tray host:
// Qt's tray asks the host with blocking calls, which a host in the item's own thread could not
// answer.
//
//     int main(int argc, char** argv) {
//         if (const int status = runInPrivateSession(argc, argv, {.trayHost = true}); status >= 0)
//             return status;
//         QApplication app(argc, argv);   // in the child, inside the session
//         ...
//     }

namespace tolvane::test {

struct PrivateSessionOptions {
    // A StatusNotifierWatcher on the bus that reports a tray host.
    bool trayHost = false;
};

// In the parent: sets the session up, runs the child and returns its status (1 when the
// session could not be set up or the child crashed). In the child: returns -1 at once.
int runInPrivateSession(int argc, char** argv, const PrivateSessionOptions& options = {});

} // namespace tolvane::test

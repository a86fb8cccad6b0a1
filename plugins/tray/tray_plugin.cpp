#include "system_tray.h"

#include "tolvane/platform/log.h"
#include "tolvane/platform/registry.h"

#include <QSystemTrayIcon>

// Only where the desktop has a tray: without one, a window hidden by its close button could
// never be brought back, so the application keeps the ordinary close button instead.
Q_DECL_EXPORT void tolvane_register_tray(tolvane::platform::PluginRegistry& registry) {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        qCInfo(lcTray) << "the desktop has no tray: no tray icon, and closing the window quits";
        return;
    }
    registry.add(QString::fromLatin1(tolvane::platform::facility::tray),
                 std::make_unique<tolvane::plugins::SystemTray>());
}

#include "system_tray.h"

#include "tolvane/platform/registry.h"

Q_DECL_EXPORT void tolvane_register_tray(tolvane::platform::PluginRegistry& registry) {
    registry.add(QString::fromLatin1(tolvane::platform::facility::tray),
                 std::make_unique<tolvane::plugins::SystemTray>());
}

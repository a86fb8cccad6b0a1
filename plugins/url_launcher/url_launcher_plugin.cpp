#include "desktop_url_launcher.h"

#include "tolvane/platform/registry.h"

Q_DECL_EXPORT void tolvane_register_url_launcher(tolvane::platform::PluginRegistry& registry) {
    registry.add(QString::fromLatin1(tolvane::platform::facility::urlLauncher),
                 std::make_unique<tolvane::plugins::DesktopUrlLauncher>());
}

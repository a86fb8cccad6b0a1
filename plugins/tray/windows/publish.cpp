#include "windows_tray.h"

#include "tolvane/platform/registry.h"

namespace tolvane::windows {

void publishTray(std::unique_ptr<TrayCore> core) {
    platform::PluginRegistry::global().add(QString::fromLatin1(platform::facility::tray),
                                           std::make_unique<plugins::WindowsTray>(std::move(core)));
}

} // namespace tolvane::windows

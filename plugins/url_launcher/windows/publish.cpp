#include "windows_url_launcher.h"

#include "tolvane/platform/registry.h"

namespace tolvane::windows {

void publishUrlOpener(std::unique_ptr<UrlOpenerCore> core) {
    platform::PluginRegistry::global().add(
        QString::fromLatin1(platform::facility::urlLauncher),
        std::make_unique<plugins::WindowsUrlLauncher>(std::move(core)));
}

} // namespace tolvane::windows

#include "windows_package_info.h"

#include "tolvane/platform/registry.h"

namespace tolvane::windows {

void publishPackageInfo(VersionReader reader) {
    platform::PluginRegistry::global().add(
        QString::fromLatin1(platform::facility::packageInfo),
        std::make_unique<plugins::WindowsPackageInfo>(std::move(reader)));
}

} // namespace tolvane::windows

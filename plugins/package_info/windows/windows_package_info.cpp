#include "windows_package_info.h"

#include "version_block.h"

#include "tolvane/platform/log.h"
#include "tolvane/platform/platform_error.h"
#include "tolvane/platform/registry.h"

namespace tolvane::plugins {

QCoro::Task<platform::PackageVersion> WindowsPackageInfo::read() {
    const auto block = windows::readOwnVersionBlock();
    if (!block || block->productVersion.empty()) {
        qCWarning(lcHost()) << "the program has no readable version block";
        throw platform::PlatformError(QStringLiteral("no_version_block"));
    }
    const windows::VersionName name = windows::splitVersionName(block->productVersion);
    co_return platform::PackageVersion{QString::fromStdString(name.version),
                                       QString::fromStdString(name.buildNumber)};
}

} // namespace tolvane::plugins

Q_DECL_EXPORT void tolvane_register_package_info(tolvane::platform::PluginRegistry& registry) {
    registry.add(QString::fromLatin1(tolvane::platform::facility::packageInfo),
                 std::make_unique<tolvane::plugins::WindowsPackageInfo>());
}

#include "windows_package_info.h"

#include "tolvane/platform/log.h"
#include "tolvane/platform/platform_error.h"

namespace tolvane::plugins {

WindowsPackageInfo::WindowsPackageInfo(windows::VersionReader reader, QObject* parent)
    : platform::PackageInfo(parent)
    , m_reader(std::move(reader)) {}

QCoro::Task<platform::PackageVersion> WindowsPackageInfo::read() {
    const auto block = m_reader();
    if (!block || block->productVersion.empty()) {
        qCWarning(lcHost()) << "the program has no readable version block";
        throw platform::PlatformError(QStringLiteral("no_version_block"));
    }
    const windows::VersionName name = windows::splitVersionName(block->productVersion);
    co_return platform::PackageVersion{QString::fromStdString(name.version),
                                       QString::fromStdString(name.buildNumber)};
}

} // namespace tolvane::plugins

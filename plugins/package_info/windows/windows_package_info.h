#pragma once

#include "package_info_core.h"

#include "tolvane/platform/package_info.h"

namespace tolvane::plugins {

// The version name and build number from the program's own version block: its ProductVersion
// "1.0.3+2" is version "1.0.3", build number "2". Fails with PlatformError "no_version_block"
// when the program has no block or the block no ProductVersion.
class WindowsPackageInfo : public platform::PackageInfo {
    Q_OBJECT
public:
    explicit WindowsPackageInfo(windows::VersionReader reader, QObject* parent = nullptr);
    QCoro::Task<platform::PackageVersion> read() override;

private:
    windows::VersionReader m_reader;
};

} // namespace tolvane::plugins

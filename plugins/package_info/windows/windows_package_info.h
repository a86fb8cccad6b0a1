#pragma once

#include "tolvane/platform/package_info.h"

namespace tolvane::plugins {

// The version name and build number from the program's own version block ("1.0.3+2").
class WindowsPackageInfo : public platform::PackageInfo {
    Q_OBJECT
public:
    using PackageInfo::PackageInfo;
    QCoro::Task<platform::PackageVersion> read() override;
};

} // namespace tolvane::plugins

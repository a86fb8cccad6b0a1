#pragma once

#include "tolvane/platform/package_info.h"

#include <QtCore/qglobal.h>

#if defined(TOLVANE_PACKAGE_INFO_BUILD)
#define TOLVANE_PACKAGE_INFO_EXPORT Q_DECL_EXPORT
#else
#define TOLVANE_PACKAGE_INFO_EXPORT Q_DECL_IMPORT
#endif

namespace tolvane::plugins {

// The version name and build number the build was made with (the project's version and
// TOLVANE_BUILD_NUMBER). Fails with PlatformError "no_version" when the version is empty.
class TOLVANE_PACKAGE_INFO_EXPORT BuildPackageInfo : public platform::PackageInfo {
    Q_OBJECT
public:
    // The values of this build.
    explicit BuildPackageInfo(QObject* parent = nullptr);
    BuildPackageInfo(QString version, QString buildNumber, QObject* parent = nullptr);

    QCoro::Task<platform::PackageVersion> read() override;

private:
    QString m_version;
    QString m_buildNumber;
};

} // namespace tolvane::plugins

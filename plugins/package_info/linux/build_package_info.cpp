#include "build_package_info.h"

#include "tolvane/platform/log.h"
#include "tolvane/platform/platform_error.h"

using namespace Qt::StringLiterals;

namespace tolvane::plugins {

BuildPackageInfo::BuildPackageInfo(QObject* parent)
    : BuildPackageInfo(QStringLiteral(TOLVANE_PACKAGE_VERSION),
                       QStringLiteral(TOLVANE_PACKAGE_BUILD_NUMBER), parent) {}

BuildPackageInfo::BuildPackageInfo(QString version, QString buildNumber, QObject* parent)
    : platform::PackageInfo(parent)
    , m_version(std::move(version))
    , m_buildNumber(std::move(buildNumber)) {}

QCoro::Task<platform::PackageVersion> BuildPackageInfo::read() {
    if (m_version.isEmpty()) {
        qCWarning(lcHost()) << "the build set no version";
        throw platform::PlatformError(u"no_version"_s);
    }
    co_return platform::PackageVersion{m_version, m_buildNumber};
}

} // namespace tolvane::plugins

#pragma once

#include "state/container.h"

#include "tolvane/platform/package_info.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace tolvane {

// Shown when the platform cannot tell the version.
inline const QString kFallbackVersionLabel = QStringLiteral("1.0.0");

// "1.0.3 (2)"; the version alone when there is no build number; the fallback without package
// information.
QString versionLabel(const std::optional<platform::PackageVersion>& version);

namespace settings_detail {
QCoro::Task<QString> readVersionLabel(state::Ref& ref);
}

// The application's version label, read once per process from the package information.
inline const state::FutureProvider<QString> versionLabelProvider{"versionLabelProvider",
                                                                 settings_detail::readVersionLabel};

} // namespace tolvane

#include "version_label.h"

#include "core/auth/device_info.h"

using namespace Qt::StringLiterals;

namespace tolvane {

QString versionLabel(const std::optional<platform::PackageVersion>& version) {
    if (!version)
        return kFallbackVersionLabel;
    if (version->buildNumber.isEmpty())
        return version->version;
    return version->version + u" ("_s + version->buildNumber + u')';
}

namespace settings_detail {

QCoro::Task<QString> readVersionLabel(state::Ref&) {
    co_return versionLabel(co_await packageVersion());
}

} // namespace settings_detail

} // namespace tolvane

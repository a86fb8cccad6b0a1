#include "build_package_info.h"

#include "tolvane/platform/registry.h"

Q_DECL_EXPORT void tolvane_register_package_info(tolvane::platform::PluginRegistry& registry) {
    registry.add(QString::fromLatin1(tolvane::platform::facility::packageInfo),
                 std::make_unique<tolvane::plugins::BuildPackageInfo>());
}

// The package-information plug-in's driver (test only): reads the running program's own block.
//
//   read     logs "package_info read VERSION BUILD" or "package_info read none"

#include "package_info_core.h"
#include "plugin_driver.h"
#include "stand_in_log.h"

namespace tolvane::windows {

void publishPackageInfo(VersionReader reader) {
    auto* read = new VersionReader(std::move(reader)); // for the process's life
    test::startDriver(L"package_info", [read](const std::wstring& command, const std::wstring&) {
        if (command != L"read")
            return false;
        const std::optional<VersionBlock> block = (*read)();
        if (!block) {
            StandInLog("package_info read none");
            return true;
        }
        const VersionName name = splitVersionName(block->productVersion);
        StandInLog("package_info read %s %s", name.version.c_str(), name.buildNumber.c_str());
        return true;
    });
    StandInLog("published package_info");
}

} // namespace tolvane::windows

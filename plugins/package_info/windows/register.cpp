// The package-information plug-in's entry point, which the Windows program imports and calls
// once, after the other plug-ins. It needs nothing from the registrar.

#include "engine_api.h"
#include "package_info_core.h"

extern "C" __declspec(dllexport) void tolvane_package_info_register(TolvanePluginRegistrar*) {
    tolvane::windows::publishPackageInfo(&tolvane::windows::readOwnVersionBlock);
}

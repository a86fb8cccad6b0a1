// The URL launcher plug-in's entry point, which the Windows program imports and calls once, on
// its UI thread (where the program has set up COM, which the shell needs). It needs nothing from
// the registrar.

#include "engine_api.h"
#include "win32_url_opener.h"

extern "C" __declspec(dllexport) void tolvane_url_launcher_register(TolvanePluginRegistrar*) {
    tolvane::windows::publishUrlOpener(std::make_unique<tolvane::windows::Win32UrlOpener>());
}

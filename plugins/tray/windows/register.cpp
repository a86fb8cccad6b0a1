// The tray plug-in's entry point, which the Windows program imports and calls once, on its UI
// thread, while it makes its main window. The tray owns a window of its own; it needs nothing
// from the registrar.

#include "engine_api.h"
#include "win32_tray.h"

extern "C" __declspec(dllexport) void tolvane_tray_register(TolvanePluginRegistrar*) {
    tolvane::windows::publishTray(tolvane::windows::createProgramTray());
}

// The window plug-in's entry point, which the Windows program imports and calls once, on its UI
// thread, while it makes its main window. The core sees the main window's messages through the
// registrar's top-level handler; the engine drops that handler when it shuts down, before the
// registry that owns the core is cleared.

#include "engine_api.h"
#include "win32_main_window.h"

extern "C" __declspec(dllexport) void tolvane_window_manager_register(
    TolvanePluginRegistrar* registrar) {
    auto core = std::make_unique<tolvane::windows::Win32MainWindow>();
    registrar->add_top_level_message_handler(
        registrar, &tolvane::windows::Win32MainWindow::handleMessage, core.get());
    tolvane::windows::publishWindow(std::move(core));
}

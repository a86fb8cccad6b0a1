// A stand-in plug-in (test only), built once per plug-in name. It logs its registration; the
// window manager stand-in also takes the close request while prevent-close is set (hiding the
// window, as the real plug-in does) and destroys the window on the quit command.

#include "engine_api.h"
#include "stand_in_log.h"

#ifndef TOLVANE_STAND_IN_NAME
#error "TOLVANE_STAND_IN_NAME names the plug-in"
#endif

#define TOLVANE_CONCAT2(a, b, c) a##b##c
#define TOLVANE_CONCAT(a, b, c) TOLVANE_CONCAT2(a, b, c)
#define TOLVANE_REGISTER TOLVANE_CONCAT(tolvane_, TOLVANE_STAND_IN_NAME, _register)
#define TOLVANE_STR2(x) #x
#define TOLVANE_STR(x) TOLVANE_STR2(x)

#ifdef TOLVANE_STAND_IN_STATIC
#define TOLVANE_STAND_IN_EXPORT
#else
#define TOLVANE_STAND_IN_EXPORT __declspec(dllexport)
#endif

namespace {

[[maybe_unused]] bool g_prevent_close = false;

[[maybe_unused]] int WindowManagerHandler(void*, HWND window, UINT message, WPARAM, LPARAM,
                                          LRESULT* result) {
    static const UINT destroy = RegisterWindowMessageW(TOLVANE_STAND_IN_DESTROY);
    if (message == WM_CLOSE && g_prevent_close) {
        StandInLog("close intercepted");
        ShowWindow(window, SW_HIDE);
        *result = 0;
        return 1;
    }
    if (message == destroy) {
        StandInLog("destroy requested");
        DestroyWindow(window);
        *result = 0;
        return 1;
    }
    return 0;
}

} // namespace

extern "C" TOLVANE_STAND_IN_EXPORT void TOLVANE_REGISTER(TolvanePluginRegistrar* registrar) {
    StandInLog("register %s registrar=%s view=%d", TOLVANE_STR(TOLVANE_STAND_IN_NAME),
               registrar ? registrar->plugin_name : "none",
               registrar && registrar->view_window(registrar) ? 1 : 0);
#ifdef TOLVANE_STAND_IN_WINDOW_MANAGER
    g_prevent_close = StandInOption(L"TOLVANE_STAND_IN_PREVENT_CLOSE", L"1");
    registrar->add_top_level_message_handler(registrar, WindowManagerHandler, nullptr);
#endif
}

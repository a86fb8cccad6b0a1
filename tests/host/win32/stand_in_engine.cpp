// A stand-in for the UI engine (test only): a plain child window that "draws a frame" when asked
// for a redraw, reports the first frame, passes the main window's messages to the plug-ins'
// handlers, and logs every call it gets.

#include "engine_api.h"
#include "stand_in_log.h"

#include <shellscalingapi.h>

#include <new>
#include <vector>

namespace {

constexpr UINT kDrawFrame = WM_APP + 1;
constexpr const wchar_t kViewClass[] = L"TolvaneStandInView";

struct Handler {
    TolvaneTopLevelMessageHandler function;
    void* user;
};

} // namespace

struct TolvaneView {
    HWND window = nullptr;
};

struct TolvaneViewController {
    TolvaneView view;
    std::vector<TolvanePluginRegistrar*> registrars;
    std::vector<Handler> handlers;
    TolvaneNextFrameCallback next_frame = nullptr;
    void* next_frame_user = nullptr;
    int frames = 0;
};

namespace {

HHOOK g_show_hook = nullptr;
UINT g_control_message = 0;

bool TopLevelVisible(HWND view) {
    HWND root = GetAncestor(view, GA_ROOT);
    return root && root != view && IsWindowVisible(root);
}

// Watches every top-level window of the thread being shown or hidden.
LRESULT CALLBACK ShowHook(int code, WPARAM wparam, LPARAM lparam) {
    const auto* message = reinterpret_cast<const CWPSTRUCT*>(lparam);
    if (code == HC_ACTION && message->message == WM_SHOWWINDOW && !GetParent(message->hwnd) &&
        !(GetWindowLongW(message->hwnd, GWL_STYLE) & WS_CHILD))
        StandInLog(message->wParam ? "top-level shown" : "top-level hidden");
    return CallNextHookEx(g_show_hook, code, wparam, lparam);
}

void DrawFrame(TolvaneViewController* controller) {
    ++controller->frames;
    HWND view = controller->view.window;
    StandInLog("frame %d top-level-visible=%d", controller->frames, TopLevelVisible(view));
    InvalidateRect(view, nullptr, FALSE);
    if (TolvaneNextFrameCallback callback = controller->next_frame) {
        controller->next_frame = nullptr;
        callback(controller->next_frame_user);
        StandInLog("next-frame callback done top-level-visible=%d", TopLevelVisible(view));
    }
}

LRESULT CALLBACK ViewProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* controller =
        reinterpret_cast<TolvaneViewController*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == kDrawFrame && controller) {
        DrawFrame(controller);
        return 0;
    }
    if (message == g_control_message && wparam == TOLVANE_STAND_IN_DPI_CHANGE) {
        const auto packed = static_cast<unsigned long long>(lparam);
        RECT suggested;
        suggested.left = static_cast<LONG>(packed & 0xffff);
        suggested.top = static_cast<LONG>((packed >> 16) & 0xffff);
        suggested.right = suggested.left + static_cast<LONG>((packed >> 32) & 0xffff);
        suggested.bottom = suggested.top + static_cast<LONG>((packed >> 48) & 0xffff);
        SendMessageW(GetAncestor(window, GA_ROOT), WM_DPICHANGED, MAKEWPARAM(144, 144),
                     reinterpret_cast<LPARAM>(&suggested));
        return 0;
    }
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        HBRUSH brush = CreateSolidBrush(RGB(0x0f, 0x3f, 0xa8));
        FillRect(dc, &paint.rcPaint, brush);
        DeleteObject(brush);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_SIZE:
        StandInLog("view size %d %d", LOWORD(lparam), HIWORD(lparam));
        return 0;
    case WM_SETFOCUS:
        StandInLog("view focused");
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// Messages whose arrival the tests look for; logging every message would drown the log.
bool Interesting(UINT message) {
    return message == WM_FONTCHANGE || message == WM_CLOSE || message == WM_DPICHANGED ||
           message == WM_DWMCOLORIZATIONCOLORCHANGED;
}

HWND RegistrarViewWindow(const TolvanePluginRegistrar* registrar) {
    return static_cast<TolvaneViewController*>(registrar->engine)->view.window;
}

void RegistrarAddHandler(const TolvanePluginRegistrar* registrar,
                         TolvaneTopLevelMessageHandler handler, void* user) {
    StandInLog("add top-level handler %s", registrar->plugin_name);
    static_cast<TolvaneViewController*>(registrar->engine)->handlers.push_back({handler, user});
}

} // namespace

extern "C" {

__declspec(dllexport) TolvaneViewController* tolvane_engine_create_view_controller(
    int width, int height, const TolvaneEngineProject* project) {
    StandInLog("create %d %d", width, height);
    char text[4096];
    StandInLog("assets %s", StandInUtf8(project->assets_path, text, sizeof text));
    StandInLog("icu %s", StandInUtf8(project->icu_data_path, text, sizeof text));
    StandInLog("app %s", StandInUtf8(project->app_library_path, text, sizeof text));
    for (int i = 0; i < project->argc; ++i)
        StandInLog("arg [%s]", project->argv[i]);
    if (!g_show_hook)
        g_show_hook = SetWindowsHookExW(WH_CALLWNDPROC, ShowHook, nullptr, GetCurrentThreadId());
    if (StandInOption(L"TOLVANE_STAND_IN_FAIL", L"engine"))
        return nullptr;

    auto* controller = new (std::nothrow) TolvaneViewController;
    if (!controller)
        return nullptr;
    if (StandInOption(L"TOLVANE_STAND_IN_FAIL", L"view"))
        return controller; // an engine without a view

    g_control_message = RegisterWindowMessageW(TOLVANE_STAND_IN_CONTROL);
    WNDCLASSW view_class{};
    view_class.lpfnWndProc = ViewProc;
    view_class.hInstance = GetModuleHandleW(nullptr);
    view_class.lpszClassName = kViewClass;
    RegisterClassW(&view_class);
    // Made as a child of the message-only parent; the host moves it into its main window.
    controller->view.window =
        CreateWindowExW(0, kViewClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, width, height,
                        HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
    SetWindowLongPtrW(controller->view.window, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(controller));
    return controller;
}

__declspec(dllexport) void tolvane_engine_destroy_view_controller(TolvaneViewController* c) {
    StandInLog("destroy");
    if (c->view.window)
        DestroyWindow(c->view.window);
    for (TolvanePluginRegistrar* registrar : c->registrars)
        delete registrar;
    delete c;
}

__declspec(dllexport) TolvaneView* tolvane_engine_get_view(TolvaneViewController* c) {
    StandInLog("get view");
    return c->view.window ? &c->view : nullptr;
}

__declspec(dllexport) HWND tolvane_engine_get_view_window(TolvaneView* view) {
    StandInLog("get view window");
    return view->window;
}

__declspec(dllexport) int tolvane_engine_handle_top_level_message(TolvaneViewController* c,
                                                                  HWND window, UINT message,
                                                                  WPARAM wparam, LPARAM lparam,
                                                                  LRESULT* result) {
    if (Interesting(message))
        StandInLog("top-level message 0x%04x", message);
    for (const Handler& handler : c->handlers) {
        if (handler.function(handler.user, window, message, wparam, lparam, result))
            return 1;
    }
    return 0;
}

__declspec(dllexport) void tolvane_engine_set_next_frame_callback(TolvaneViewController* c,
                                                                  TolvaneNextFrameCallback callback,
                                                                  void* user) {
    StandInLog("set next-frame callback");
    c->next_frame = callback;
    c->next_frame_user = user;
}

__declspec(dllexport) void tolvane_engine_force_redraw(TolvaneViewController* c) {
    StandInLog("force redraw");
    // Drawn from the message loop, like a real engine's frame, never inside the call.
    PostMessageW(c->view.window, kDrawFrame, 0, 0);
}

__declspec(dllexport) void tolvane_engine_reload_system_fonts(TolvaneViewController*) {
    StandInLog("reload system fonts");
}

__declspec(dllexport) UINT tolvane_engine_get_dpi_for_monitor(HMONITOR monitor) {
    UINT dpi_x = USER_DEFAULT_SCREEN_DPI;
    UINT dpi_y = USER_DEFAULT_SCREEN_DPI;
    if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y)))
        dpi_x = USER_DEFAULT_SCREEN_DPI;
    StandInLog("dpi for monitor %u", dpi_x);
    return dpi_x;
}

__declspec(dllexport) void tolvane_engine_resync_output_streams(void) {
    StandInLog("resync output streams");
}

__declspec(dllexport) TolvanePluginRegistrar* tolvane_engine_get_registrar(
    TolvaneViewController* c, const char* plugin_name) {
    StandInLog("get registrar %s", plugin_name);
    auto* registrar =
        new TolvanePluginRegistrar{c, plugin_name, RegistrarViewWindow, RegistrarAddHandler};
    c->registrars.push_back(registrar);
    return registrar;
}

} // extern "C"

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_DETACH && g_show_hook)
        UnhookWindowsHookEx(g_show_hook);
    return TRUE;
}

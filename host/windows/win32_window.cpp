#include "win32_window.h"

#include "engine_library.h"
#include "resources/resource.h"

#include <dwmapi.h>

namespace {

// Older SDK headers lack the name; the value is fixed since Windows 10 20H1.
constexpr DWORD kImmersiveDarkModeAttribute = 20;

constexpr const wchar_t kWindowClassName[] = L"TOLVANEVPN_WIN32_WINDOW";
constexpr const wchar_t kThemeKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr const wchar_t kThemeValue[] = L"AppsUseLightTheme";

// Live Win32Window objects; the class is unregistered when the last one is gone.
int g_active_window_count = 0;

using EnableNonClientDpiScalingFn = BOOL WINAPI(HWND);

int Scale(int source, double scale_factor) {
    return static_cast<int>(source * scale_factor);
}

// Title bars scale with the DPI only when the system offers the call (Windows 10 1607 and later).
void EnableFullDpiSupportIfAvailable(HWND window) {
    HMODULE user32 = ::LoadLibraryW(L"User32.dll");
    if (!user32)
        return;
    auto* enable = reinterpret_cast<EnableNonClientDpiScalingFn*>(
        reinterpret_cast<void*>(::GetProcAddress(user32, "EnableNonClientDpiScaling")));
    if (enable)
        enable(window);
    ::FreeLibrary(user32);
}

UINT MonitorDpi(HMONITOR monitor) {
    const EngineLibrary* engine = EngineLibrary::Get();
    return engine ? engine->get_dpi_for_monitor(monitor) : USER_DEFAULT_SCREEN_DPI;
}

} // namespace

// Registers the window class on first use and unregisters it with the last window.
class WindowClassRegistrar {
public:
    static WindowClassRegistrar& Instance() {
        static WindowClassRegistrar instance;
        return instance;
    }

    const wchar_t* GetWindowClass() {
        if (!class_registered_) {
            WNDCLASSW window_class{};
            window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
            window_class.lpszClassName = kWindowClassName;
            window_class.style = CS_HREDRAW | CS_VREDRAW;
            window_class.hInstance = ::GetModuleHandleW(nullptr);
            window_class.hIcon =
                ::LoadIconW(window_class.hInstance, MAKEINTRESOURCEW(IDI_APP_ICON));
            window_class.lpfnWndProc = Win32Window::WndProc;
            class_registered_ = ::RegisterClassW(&window_class) != 0;
        }
        return kWindowClassName;
    }

    void UnregisterWindowClass() {
        if (class_registered_)
            ::UnregisterClassW(kWindowClassName, ::GetModuleHandleW(nullptr));
        class_registered_ = false;
    }

private:
    bool class_registered_ = false;
};

Win32Window::Win32Window() {
    ++g_active_window_count;
}

Win32Window::~Win32Window() {
    --g_active_window_count;
    Destroy();
}

bool Win32Window::Create(const std::wstring& title, const Point& origin, const Size& size) {
    Destroy();
    const wchar_t* window_class = WindowClassRegistrar::Instance().GetWindowClass();

    const POINT target_point{static_cast<LONG>(origin.x), static_cast<LONG>(origin.y)};
    HMONITOR monitor = ::MonitorFromPoint(target_point, MONITOR_DEFAULTTONEAREST);
    const double scale_factor = MonitorDpi(monitor) / 96.0;

    HWND window = ::CreateWindowW(window_class, title.c_str(), WS_OVERLAPPEDWINDOW,
                                  Scale(origin.x, scale_factor), Scale(origin.y, scale_factor),
                                  Scale(size.width, scale_factor), Scale(size.height, scale_factor),
                                  nullptr, nullptr, ::GetModuleHandleW(nullptr), this);
    if (!window)
        return false;
    UpdateTitleBarTheme(window);
    return OnCreate();
}

bool Win32Window::Show() {
    return ::ShowWindow(window_handle_, SW_SHOWNORMAL);
}

void Win32Window::Destroy() {
    OnDestroy();
    if (window_handle_) {
        ::DestroyWindow(window_handle_);
        window_handle_ = nullptr;
    }
    if (g_active_window_count == 0)
        WindowClassRegistrar::Instance().UnregisterWindowClass();
}

LRESULT CALLBACK Win32Window::WndProc(HWND window, UINT message, WPARAM wparam,
                                      LPARAM lparam) noexcept {
    if (message == WM_NCCREATE) {
        auto* create_struct = reinterpret_cast<CREATESTRUCT*>(lparam);
        auto* that = static_cast<Win32Window*>(create_struct->lpCreateParams);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(that));
        EnableFullDpiSupportIfAvailable(window);
        that->window_handle_ = window;
    } else if (Win32Window* that = GetThisFromHandle(window)) {
        return that->MessageHandler(window, message, wparam, lparam);
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

LRESULT Win32Window::MessageHandler(HWND window, UINT message, WPARAM wparam,
                                    LPARAM lparam) noexcept {
    switch (message) {
    case WM_DESTROY:
        window_handle_ = nullptr;
        Destroy();
        if (quit_on_close_)
            ::PostQuitMessage(0);
        return 0;

    case WM_DPICHANGED: {
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        ::SetWindowPos(window, nullptr, suggested->left, suggested->top,
                       suggested->right - suggested->left, suggested->bottom - suggested->top,
                       SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_SIZE: {
        const RECT rect = GetClientArea();
        if (child_content_)
            ::MoveWindow(child_content_, rect.left, rect.top, rect.right - rect.left,
                         rect.bottom - rect.top, TRUE);
        return 0;
    }
    case WM_ACTIVATE:
        if (child_content_)
            ::SetFocus(child_content_);
        return 0;

    case WM_DWMCOLORIZATIONCOLORCHANGED:
        UpdateTitleBarTheme(window);
        return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

Win32Window* Win32Window::GetThisFromHandle(HWND window) noexcept {
    return reinterpret_cast<Win32Window*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
}

void Win32Window::SetChildContent(HWND content) {
    child_content_ = content;
    ::SetParent(content, window_handle_);
    const RECT frame = GetClientArea();
    ::MoveWindow(content, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top,
                 TRUE);
    ::SetFocus(child_content_);
}

RECT Win32Window::GetClientArea() const {
    RECT frame{};
    ::GetClientRect(window_handle_, &frame);
    return frame;
}

bool Win32Window::OnCreate() {
    return true;
}

void Win32Window::OnDestroy() {}

void UpdateTitleBarTheme(HWND window) {
    DWORD light_mode = 0;
    DWORD light_mode_size = sizeof(light_mode);
    const LSTATUS result = ::RegGetValueW(HKEY_CURRENT_USER, kThemeKey, kThemeValue,
                                          RRF_RT_REG_DWORD, nullptr, &light_mode, &light_mode_size);
    if (result != ERROR_SUCCESS)
        return;
    const BOOL enable_dark_mode = light_mode == 0;
    ::DwmSetWindowAttribute(window, kImmersiveDarkModeAttribute, &enable_dark_mode,
                            sizeof(enable_dark_mode));
}

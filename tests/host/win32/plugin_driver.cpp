#include "plugin_driver.h"

#include <memory>

namespace tolvane::test {
namespace {

constexpr wchar_t kClass[] = L"TolvanePluginDriver";

LRESULT CALLBACK driverProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* handle = reinterpret_cast<DriverCommand*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_COPYDATA && handle) {
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
        const std::string text(static_cast<const char*>(data->lpData), data->cbData);
        const auto [command, argument] = splitFirst(wide(text));
        return (*handle)(command, argument) ? TRUE : FALSE;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

} // namespace

void startDriver(const wchar_t* plugin, DriverCommand handle) {
    WNDCLASSW driverClass{};
    driverClass.lpfnWndProc = driverProc;
    driverClass.hInstance = GetModuleHandleW(nullptr);
    driverClass.lpszClassName = kClass;
    RegisterClassW(&driverClass); // once per process; later plug-ins find it registered
    HWND window = CreateWindowExW(0, kClass, plugin, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  driverClass.hInstance, nullptr);
    // Lives as long as the process, as the plug-in does.
    SetWindowLongPtrW(window, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(new DriverCommand(std::move(handle))));
}

std::string utf8(const std::wstring& text) {
    if (text.empty())
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size,
                        nullptr, nullptr);
    return result;
}

std::wstring wide(const std::string& text) {
    if (text.empty())
        return {};
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                        size);
    return result;
}

std::pair<std::wstring, std::wstring> splitFirst(const std::wstring& text) {
    const size_t space = text.find(L' ');
    if (space == std::wstring::npos)
        return {text, {}};
    return {text.substr(0, space), text.substr(space + 1)};
}

} // namespace tolvane::test

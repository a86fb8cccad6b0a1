// The probe's tray and menu commands (probe.h): Wine's explorer, without a tray on the X server,
// draws the notification area as a top-level window of its own with one child per icon.

#include "probe.h"

#include <shellapi.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace probe {
namespace {

constexpr wchar_t kTrayHost[] = L"__winex11_standalone_tray";
constexpr wchar_t kTrayIcon[] = L"__winex11_tray_icon";
// The program's tray window and icon id (plugins/tray/windows/win32_tray.h).
constexpr wchar_t kProgramTrayWindow[] = L"TolvaneTrayWindow";
constexpr UINT kProgramIconId = 1;

std::vector<HWND> trayIcons() {
    std::vector<HWND> icons;
    HWND host = FindWindowW(kTrayHost, nullptr);
    for (HWND icon = host ? FindWindowExW(host, nullptr, kTrayIcon, nullptr) : nullptr; icon;
         icon = FindWindowExW(host, icon, kTrayIcon, nullptr)) {
        if (IsWindowVisible(icon))
            icons.push_back(icon);
    }
    return icons;
}

HWND onlyIcon() {
    const std::vector<HWND> icons = trayIcons();
    return icons.size() == 1 ? icons.front() : nullptr;
}

POINT centreOf(HWND window) {
    RECT r{};
    GetWindowRect(window, &r);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

HWND openMenu() {
    for (HWND menu = FindWindowW(L"#32768", nullptr); menu;
         menu = FindWindowExW(nullptr, menu, L"#32768", nullptr)) {
        if (IsWindowVisible(menu))
            return menu;
    }
    return nullptr;
}

// The visible tooltip window of the tray host's process, and its text.
std::optional<std::wstring> shownToolTip(DWORD process) {
    struct Search {
        DWORD process;
        std::optional<std::wstring> text;
    } search{process, std::nullopt};
    EnumWindows(
        [](HWND window, LPARAM context) -> BOOL {
            auto* s = reinterpret_cast<Search*>(context);
            wchar_t name[64] = {};
            GetClassNameW(window, name, 64);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner != s->process || wcscmp(name, L"tooltips_class32") != 0 ||
                !IsWindowVisible(window))
                return TRUE;
            wchar_t text[512] = {};
            DWORD_PTR ignored = 0;
            SendMessageTimeoutW(window, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text),
                                SMTO_ABORTIFHUNG, 2000, &ignored);
            s->text = text;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.text;
}

std::string toolTip(int milliseconds) {
    HWND icon = onlyIcon();
    if (!icon)
        return "no-icon";
    DWORD host = 0;
    GetWindowThreadProcessId(icon, &host);
    // Away first, so that what shows next is the current text, not the last one shown.
    SetCursorPos(900, 900);
    waitFor(3000, [&] { return !shownToolTip(host); });
    const POINT centre = centreOf(icon);
    SetCursorPos(centre.x, centre.y);
    PostMessageW(icon, WM_MOUSEMOVE, 0, MAKELPARAM(4, 4));
    std::optional<std::wstring> text;
    if (!waitFor(milliseconds, [&] { return (text = shownToolTip(host)) && !text->empty(); }))
        return "none";
    return narrow(*text);
}

// 32-bit top-down pixels of a device context's rectangle.
std::vector<UINT32> pixels(HDC source, int x, int y, int width, int height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HDC memory = CreateCompatibleDC(source);
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, source, x, y, SRCCOPY);
    GdiFlush();
    std::vector<UINT32> result(static_cast<const UINT32*>(bits),
                               static_cast<const UINT32*>(bits) + width * height);
    SelectObject(memory, previous);
    DeleteObject(bitmap);
    DeleteDC(memory);
    return result;
}

// The .ico at the tray's icon size, drawn over the given background.
std::vector<UINT32> rendered(const std::wstring& file, int size, UINT32 background) {
    auto* icon = static_cast<HICON>(
        LoadImageW(nullptr, file.c_str(), IMAGE_ICON, size, size, LR_LOADFROMFILE));
    if (!icon)
        return {};
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, size, size);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    HBRUSH brush = CreateSolidBrush(
        RGB((background >> 16) & 0xff, (background >> 8) & 0xff, background & 0xff));
    const RECT all{0, 0, size, size};
    FillRect(memory, &all, brush);
    DrawIconEx(memory, 0, 0, icon, size, size, 0, nullptr, DI_NORMAL);
    std::vector<UINT32> result = pixels(memory, 0, 0, size, size);
    SelectObject(memory, previous);
    DeleteObject(brush);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    DestroyIcon(icon);
    return result;
}

// Mean difference per colour channel (0 to 255) of the icon's opaque pixels at the icon's best
// place in the shot. Only those: the tray draws a changed icon over the last one, so the
// half-transparent edge depends on what was shown before.
double distance(const std::vector<UINT32>& shot, int width, int height,
                const std::vector<UINT32>& overBlack, const std::vector<UINT32>& overWhite,
                int size) {
    double best = 255;
    for (int oy = 0; oy + size <= height; ++oy) {
        for (int ox = 0; ox + size <= width; ++ox) {
            double sum = 0;
            int opaque = 0;
            for (int y = 0; y < size; ++y) {
                for (int x = 0; x < size; ++x) {
                    const size_t at = static_cast<size_t>(y * size + x);
                    if (overBlack[at] != overWhite[at])
                        continue;
                    ++opaque;
                    const UINT32 a = shot[static_cast<size_t>((oy + y) * width + ox + x)];
                    for (int shift : {0, 8, 16})
                        sum += std::abs(static_cast<int>((a >> shift) & 0xff) -
                                        static_cast<int>((overBlack[at] >> shift) & 0xff));
                }
            }
            if (opaque > 0)
                best = std::min(best, sum / (3.0 * opaque));
        }
    }
    return best;
}

std::string match(std::istringstream& in) {
    HWND icon = onlyIcon();
    if (!icon)
        return "no-icon";
    RECT r{};
    GetWindowRect(icon, &r);
    const int width = r.right - r.left;
    const int height = r.bottom - r.top;
    HDC screen = GetDC(nullptr);
    const std::vector<UINT32> shot = pixels(screen, r.left, r.top, width, height);
    ReleaseDC(nullptr, screen);
    const int size = GetSystemMetrics(SM_CXSMICON);
    std::string answer;
    std::string file;
    while (in >> file) {
        const std::vector<UINT32> overBlack = rendered(widen(file), size, 0x000000);
        const std::vector<UINT32> overWhite = rendered(widen(file), size, 0xffffff);
        char score[32] = "none";
        if (!overBlack.empty() && !overWhite.empty())
            std::snprintf(score, sizeof score, "%.1f",
                          distance(shot, width, height, overBlack, overWhite, size));
        if (!answer.empty())
            answer += ' ';
        answer += score;
    }
    return answer;
}

std::string menuKeys(std::istringstream& in) {
    HWND menu = openMenu();
    if (!menu)
        return "no-menu";
    std::string key;
    while (in >> key) {
        if (key.size() == 1) { // a letter, as typed
            PostMessageW(menu, WM_CHAR, static_cast<WPARAM>(key[0]), 0);
            continue;
        }
        const WPARAM code = key == "down"     ? VK_DOWN
                            : key == "up"     ? VK_UP
                            : key == "return" ? VK_RETURN
                                              : VK_ESCAPE;
        PostMessageW(menu, WM_KEYDOWN, code, 0);
        PostMessageW(menu, WM_KEYUP, code, 0);
    }
    return "ok";
}

} // namespace

std::optional<std::string> trayAnswer(const std::string& command, std::istringstream& in) {
    if (command == "tray-icons")
        return std::to_string(trayIcons().size());
    if (command == "tray-wait-icons") {
        size_t count = 0;
        int ms = 0;
        in >> count >> ms;
        return waitFor(ms, [&] { return trayIcons().size() == count; }) ? "ok" : "timeout";
    }
    if (command == "tray-click") {
        std::string button;
        in >> button;
        HWND icon = onlyIcon();
        if (!icon)
            return "no-icon";
        const POINT centre = centreOf(icon);
        SetCursorPos(centre.x, centre.y);
        const bool left = button == "left";
        PostMessageW(icon, left ? WM_LBUTTONDOWN : WM_RBUTTONDOWN, left ? MK_LBUTTON : MK_RBUTTON,
                     MAKELPARAM(4, 4));
        PostMessageW(icon, left ? WM_LBUTTONUP : WM_RBUTTONUP, 0, MAKELPARAM(4, 4));
        return "ok";
    }
    if (command == "tray-tooltip") {
        int ms = 0;
        in >> ms;
        return toolTip(ms);
    }
    if (command == "tray-match")
        return match(in);
    if (command == "tray-forget") {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = FindWindowW(kProgramTrayWindow, nullptr);
        data.uID = kProgramIconId;
        return data.hWnd && Shell_NotifyIconW(NIM_DELETE, &data) ? "ok" : "error";
    }
    if (command == "taskbar-created") {
        HWND window = FindWindowW(kProgramTrayWindow, nullptr);
        return window && PostMessageW(window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0)
                   ? "ok"
                   : "error";
    }
    if (command == "menu-wait") {
        int open = 0, ms = 0;
        in >> open >> ms;
        return waitFor(ms, [&] { return (openMenu() != nullptr) == (open == 1); }) ? "ok"
                                                                                   : "timeout";
    }
    if (command == "menu-keys")
        return menuKeys(in);
    if (command == "menu-rtl") {
        HWND menu = openMenu();
        if (!menu)
            return "no-menu";
        return GetWindowLongW(menu, GWL_EXSTYLE) & WS_EX_LAYOUTRTL ? "1" : "0";
    }
    return std::nullopt;
}

} // namespace probe

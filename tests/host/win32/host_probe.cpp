// The test's eyes and hands inside the Wine session: reads commands from standard input, one per
// line, and answers each with one line. It finds the program's window by class and title.
//
//   wait-window MS           "ok" once the window exists, or "none"
//   wait-visible 0|1 MS      "ok" once the window's visibility is as asked, or "timeout"
//   rect                     "X Y W H" of the window
//   client-and-child         "CW CH VW VH": the client area and the view window's size
//   set-size W H             resizes the window
//   dpi-change X Y W H       has the engine send WM_DPICHANGED with that suggested rectangle
//   send MSG [W [L]]         sends a message (numbers decimal or 0x hex; parameters 0 if left out)
//   post MSG [W [L]] | post-named NAME   posts a message / a registered message
//   iconic, minimize         "1" when the window is minimised / minimises it
//   foreground               "main" when the window is in the foreground, else "other"
//   decoy-front              brings a window of another program (the probe's own) to the front
//   driver PLUGIN COMMAND…   a command for a plug-in's driver inside the program (plugin_driver.h)
//   theme 0|1|none           sets or removes AppsUseLightTheme
//   dpi N                    sets the prefix's screen DPI (LogPixels) for programs started next
//   version PATH "description|internal|product|original|file|product-version|version|build"
//   manifest PATH            the manifest text on one line
//   icon PATH                the sizes in icon group 101, e.g. "16 20 24 …"
// and the tray, menu, storage and tunnel commands of probe.h.

#include "probe.h"
#include "version_block.h"

#include "stand_in_log.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

namespace probe {

std::wstring widen(const std::string& text) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring result(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, result.data(), size);
    result.resize(static_cast<size_t>(size > 0 ? size - 1 : 0));
    return result;
}

std::string narrow(const std::wstring& text) {
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, result.data(), size, nullptr, nullptr);
    result.resize(static_cast<size_t>(size > 0 ? size - 1 : 0));
    return result;
}

std::string rest(std::istringstream& in) {
    std::string text;
    std::getline(in >> std::ws, text);
    return text;
}

} // namespace probe

namespace {

constexpr wchar_t kWindowClass[] = L"TOLVANEVPN_WIN32_WINDOW";
constexpr wchar_t kThemeKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

HWND findWindow() {
    return FindWindowW(kWindowClass, L"tolvanevpn");
}

using probe::waitFor;
using probe::widen;

std::string versionLine(const std::string& path) {
    const auto block = tolvane::windows::readVersionBlock(widen(path));
    if (!block)
        return "none";
    const auto name = tolvane::windows::splitVersionName(block->productVersion);
    return block->fileDescription + "|" + block->internalName + "|" + block->productName + "|" +
           block->originalFilename + "|" + block->fileVersion + "|" + block->productVersion + "|" +
           name.version + "|" + name.buildNumber;
}

std::string manifestLine(const std::string& path) {
    HMODULE module = LoadLibraryExW(widen(path).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module)
        return "none";
    std::string text = "none";
    if (HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
        const auto* data = static_cast<const char*>(LockResource(LoadResource(module, resource)));
        text.assign(data, SizeofResource(module, resource));
        for (char& c : text)
            if (c == '\n' || c == '\r')
                c = ' ';
    }
    FreeLibrary(module);
    return text;
}

std::string iconLine(const std::string& path) {
    HMODULE module = LoadLibraryExW(widen(path).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module)
        return "none";
    std::string sizes;
    if (HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(101), MAKEINTRESOURCEW(14))) {
#pragma pack(push, 2)
        struct GroupEntry {
            BYTE width, height, colours, reserved;
            WORD planes, bitCount;
            DWORD bytes;
            WORD id;
        };
#pragma pack(pop)
        const auto* data = static_cast<const BYTE*>(LockResource(LoadResource(module, resource)));
        const WORD count = *reinterpret_cast<const WORD*>(data + 4);
        const auto* entries = reinterpret_cast<const GroupEntry*>(data + 6);
        for (WORD i = 0; i < count; ++i) {
            if (!sizes.empty())
                sizes += ' ';
            sizes += std::to_string(entries[i].width == 0 ? 256 : entries[i].width);
        }
    }
    FreeLibrary(module);
    return sizes.empty() ? "none" : sizes;
}

std::string setTheme(const std::string& value) {
    if (value == "none") {
        HKEY key;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kThemeKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
            RegDeleteValueW(key, L"AppsUseLightTheme");
            RegCloseKey(key);
        }
        return "ok";
    }
    const DWORD data = static_cast<DWORD>(std::stoul(value));
    const LSTATUS status = RegSetKeyValueW(HKEY_CURRENT_USER, kThemeKey, L"AppsUseLightTheme",
                                           REG_DWORD, &data, sizeof data);
    return status == ERROR_SUCCESS ? "ok" : "error";
}

// A command for a plug-in's driver inside the program, as WM_COPYDATA to its control window.
std::string driverAnswer(std::istringstream& in) {
    std::string plugin;
    in >> plugin;
    const std::string command = probe::rest(in);
    HWND driver =
        FindWindowExW(HWND_MESSAGE, nullptr, L"TolvanePluginDriver", widen(plugin).c_str());
    if (!driver)
        return "no-driver";
    COPYDATASTRUCT data{0, static_cast<DWORD>(command.size()), const_cast<char*>(command.data())};
    DWORD_PTR handled = 0;
    if (!SendMessageTimeoutW(driver, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                             SMTO_ABORTIFHUNG, 20000, &handled))
        return "timeout";
    return handled ? "ok" : "refused";
}

// A visible window of this process, on a thread of its own that pumps its messages, which the
// test brings to the front to take the foreground from the program.
HWND decoyWindow() {
    static HWND decoy = [] {
        HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        static HWND made = nullptr;
        CreateThread(
            nullptr, 0,
            [](void* event) -> DWORD {
                WNDCLASSW decoyClass{};
                decoyClass.lpfnWndProc = DefWindowProcW;
                decoyClass.hInstance = GetModuleHandleW(nullptr);
                decoyClass.lpszClassName = L"TolvaneProbeDecoy";
                RegisterClassW(&decoyClass);
                made = CreateWindowW(L"TolvaneProbeDecoy", L"decoy", WS_OVERLAPPEDWINDOW, 600, 400,
                                     300, 200, nullptr, nullptr, decoyClass.hInstance, nullptr);
                ShowWindow(made, SW_SHOWNORMAL);
                SetEvent(static_cast<HANDLE>(event));
                MSG message;
                while (GetMessageW(&message, nullptr, 0, 0) > 0)
                    DispatchMessageW(&message);
                return 0;
            },
            ready, 0, nullptr);
        WaitForSingleObject(ready, 10000);
        CloseHandle(ready);
        return made;
    }();
    return decoy;
}

// Commands about files and settings; nullopt when the command is not one of them.
std::optional<std::string> settingsAnswer(const std::string& command, std::istringstream& in) {
    if (command == "version" || command == "manifest" || command == "icon") {
        std::string path;
        std::getline(in >> std::ws, path);
        return command == "version"    ? versionLine(path)
               : command == "manifest" ? manifestLine(path)
                                       : iconLine(path);
    }
    if (command == "dpi") {
        DWORD dpi = 96;
        in >> dpi;
        return RegSetKeyValueW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"LogPixels",
                               REG_DWORD, &dpi, sizeof dpi) == ERROR_SUCCESS
                   ? "ok"
                   : "error";
    }
    if (command == "theme") {
        std::string value;
        in >> value;
        return setTheme(value);
    }
    return std::nullopt;
}

// Commands about the program's window.
std::string windowAnswer(const std::string& command, std::istringstream& in) {
    if (command == "wait-window") {
        int ms = 0;
        in >> ms;
        return waitFor(ms, [] { return findWindow() != nullptr; }) ? "ok" : "none";
    }
    HWND window = findWindow();
    if (!window)
        return "no-window";
    if (command == "wait-visible") {
        int wanted = 0, ms = 0;
        in >> wanted >> ms;
        return waitFor(ms, [&] { return (IsWindowVisible(window) ? 1 : 0) == wanted; }) ? "ok"
                                                                                        : "timeout";
    }
    if (command == "rect") {
        RECT r;
        GetWindowRect(window, &r);
        return std::to_string(r.left) + " " + std::to_string(r.top) + " " +
               std::to_string(r.right - r.left) + " " + std::to_string(r.bottom - r.top);
    }
    if (command == "client-and-child") {
        RECT client, view;
        GetClientRect(window, &client);
        HWND child = GetWindow(window, GW_CHILD);
        if (!child)
            return "no-child";
        GetClientRect(child, &view);
        return std::to_string(client.right) + " " + std::to_string(client.bottom) + " " +
               std::to_string(view.right) + " " + std::to_string(view.bottom);
    }
    if (command == "set-size") {
        int w = 0, h = 0;
        in >> w >> h;
        return SetWindowPos(window, nullptr, 0, 0, w, h, SWP_NOMOVE | SWP_NOZORDER) ? "ok"
                                                                                    : "error";
    }
    if (command == "dpi-change") {
        unsigned long long x = 0, y = 0, w = 0, h = 0;
        in >> x >> y >> w >> h;
        const LPARAM packed = static_cast<LPARAM>(x | (y << 16) | (w << 32) | (h << 48));
        SendMessageW(GetWindow(window, GW_CHILD), RegisterWindowMessageW(TOLVANE_STAND_IN_CONTROL),
                     TOLVANE_STAND_IN_DPI_CHANGE, packed);
        return "ok";
    }
    if (command == "iconic")
        return IsIconic(window) ? "1" : "0";
    if (command == "minimize") {
        ShowWindow(window, SW_MINIMIZE);
        return "ok";
    }
    if (command == "foreground")
        return GetForegroundWindow() == window ? "main" : "other";
    if (command == "decoy-front") {
        HWND decoy = decoyWindow();
        return decoy && SetForegroundWindow(decoy) &&
                       waitFor(5000, [&] { return GetForegroundWindow() == decoy; })
                   ? "ok"
                   : "error";
    }
    if (command == "send" || command == "post") {
        std::string id, wparam = "0", lparam = "0";
        in >> id >> wparam >> lparam;
        const UINT message = static_cast<UINT>(std::stoul(id, nullptr, 0));
        const auto w = static_cast<WPARAM>(std::stoull(wparam, nullptr, 0));
        const auto l = static_cast<LPARAM>(std::stoll(lparam, nullptr, 0));
        if (command == "send")
            SendMessageW(window, message, w, l);
        else
            PostMessageW(window, message, w, l);
        return "ok";
    }
    if (command == "post-named") {
        std::string name;
        in >> name;
        PostMessageW(window, RegisterWindowMessageW(widen(name).c_str()), 0, 0);
        return "ok";
    }
    return "unknown-command";
}

std::string answer(const std::string& line) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "driver")
        return driverAnswer(in);
    if (auto result = settingsAnswer(command, in))
        return *result;
    if (auto result = probe::trayAnswer(command, in))
        return *result;
    if (auto result = probe::storageAnswer(command, in))
        return *result;
    if (auto result = probe::tunnelAnswer(command, in))
        return *result;
    return windowAnswer(command, in);
}

} // namespace

int wmain() {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line == "quit")
            break;
        std::cout << answer(line) << std::endl;
    }
    return 0;
}

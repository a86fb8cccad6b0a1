// The test's eyes and hands inside the Wine session: reads commands from standard input, one per
// line, and answers each with one line. It finds the program's window by class and title.
//
//   wait-window MS           "ok" once the window exists, or "none"
//   wait-visible 0|1 MS      "ok" once the window's visibility is as asked, or "timeout"
//   rect                     "X Y W H" of the window
//   client-and-child         "CW CH VW VH": the client area and the view window's size
//   set-size W H             resizes the window
//   dpi-change X Y W H       has the engine send WM_DPICHANGED with that suggested rectangle
//   send MSG                 sends a message without parameters (decimal or 0x hex)
//   post MSG | post-named NAME   posts a message / a registered message
//   theme 0|1|none           sets or removes AppsUseLightTheme
//   dpi N                    sets the prefix's screen DPI (LogPixels) for programs started next
//   version PATH "description|internal|product|original|file|product-version|version|build"
//   manifest PATH            the manifest text on one line
//   icon PATH                the sizes in icon group 101, e.g. "16 20 24 …"

#include "version_block.h"

#include "stand_in_log.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

namespace {

constexpr wchar_t kWindowClass[] = L"TOLVANEVPN_WIN32_WINDOW";
constexpr wchar_t kThemeKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

HWND findWindow() {
    return FindWindowW(kWindowClass, L"tolvanevpn");
}

std::wstring widen(const std::string& text) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring result(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, result.data(), size);
    result.resize(static_cast<size_t>(size > 0 ? size - 1 : 0));
    return result;
}

template <class Condition>
bool waitFor(int milliseconds, Condition condition) {
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(milliseconds);
    while (!condition()) {
        if (GetTickCount64() > deadline)
            return false;
        Sleep(20);
    }
    return true;
}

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
    if (command == "send" || command == "post") {
        std::string id;
        in >> id;
        const UINT message = static_cast<UINT>(std::stoul(id, nullptr, 0));
        if (command == "send")
            SendMessageW(window, message, 0, 0);
        else
            PostMessageW(window, message, 0, 0);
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
    if (auto result = settingsAnswer(command, in))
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

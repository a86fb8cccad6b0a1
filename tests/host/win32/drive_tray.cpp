// The tray plug-in's driver (test only): logs the core's events and, like the application,
// pops up the menu on the right button.
//
//   icon PATH             setIcon; logs "tray icon RESULT"
//   tooltip TEXT          setToolTip; logs "tray tooltip RESULT"
//   menu SPEC | menu-rtl SPEC   setMenu, SPEC "key|label|d;-;…" (d: disabled, "-": separator)
//   popup                 pops the menu up from the message loop (the probe's call returns first)
//   destroy               removes the icon

#include "plugin_driver.h"
#include "stand_in_log.h"
#include "tray_core.h"

namespace tolvane::windows {
namespace {

using test::utf8;

const char* name(TrayResult result) {
    switch (result) {
    case TrayResult::done:
        return "done";
    case TrayResult::shellRefused:
        return "shell-refused";
    case TrayResult::badAssetPath:
        return "bad-asset-path";
    case TrayResult::unreadableIcon:
        return "unreadable-icon";
    case TrayResult::failed:
        break;
    }
    return "failed";
}

std::vector<std::wstring> split(const std::wstring& text, wchar_t separator) {
    std::vector<std::wstring> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::wstring::npos)
            return parts;
        start = end + 1;
    }
}

std::vector<TrayMenuEntry> menuFrom(const std::wstring& spec) {
    std::vector<TrayMenuEntry> entries;
    for (const std::wstring& item : split(spec, L';')) {
        if (item == L"-") {
            entries.push_back({{}, {}, true, true});
            continue;
        }
        const std::vector<std::wstring> fields = split(item, L'|');
        TrayMenuEntry entry;
        entry.key = fields.at(0);
        entry.label = fields.size() > 1 ? fields[1] : fields[0];
        entry.disabled = fields.size() > 2 && fields[2] == L"d";
        entries.push_back(entry);
    }
    return entries;
}

class TrayDriver final : public TrayEvents {
public:
    explicit TrayDriver(std::unique_ptr<TrayCore> core)
        : m_core(std::move(core)) {
        m_core->setEvents(this);
    }

    bool command(const std::wstring& command, const std::wstring& argument) {
        if (command == L"icon") {
            StandInLog("tray icon %s", name(m_core->setIcon(argument)));
        } else if (command == L"tooltip") {
            StandInLog("tray tooltip %s", name(m_core->setToolTip(argument)));
        } else if (command == L"menu" || command == L"menu-rtl") {
            StandInLog("tray menu %s",
                       name(m_core->setMenu(menuFrom(argument), command == L"menu-rtl")));
        } else if (command == L"popup") {
            PostMessageW(m_popUp, WM_APP, 0, 0);
        } else if (command == L"destroy") {
            m_core->destroy();
            StandInLog("tray destroyed");
        } else {
            return false;
        }
        return true;
    }

    void setPopUpWindow(HWND window) { m_popUp = window; }
    void popUp() { StandInLog("tray popup %s", name(m_core->popUpMenu())); }

    void trayLeftButton() override { StandInLog("tray left"); }
    void trayRightButton() override {
        StandInLog("tray right");
        popUp();
    }
    void trayMenuItem(const std::wstring& key) override {
        StandInLog("tray menu-item %s", utf8(key).c_str());
    }

private:
    std::unique_ptr<TrayCore> m_core;
    HWND m_popUp = nullptr;
};

TrayDriver* g_driver = nullptr;

LRESULT CALLBACK popUpProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_APP && g_driver) {
        g_driver->popUp();
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

} // namespace

void publishTray(std::unique_ptr<TrayCore> core) {
    // Kept for the process's life, as the registry keeps the adapter.
    g_driver = new TrayDriver(std::move(core));
    WNDCLASSW popUpClass{};
    popUpClass.lpfnWndProc = popUpProc;
    popUpClass.hInstance = GetModuleHandleW(nullptr);
    popUpClass.lpszClassName = L"TolvaneTrayDriverPopUp";
    RegisterClassW(&popUpClass);
    g_driver->setPopUpWindow(CreateWindowExW(0, popUpClass.lpszClassName, L"", 0, 0, 0, 0, 0,
                                             HWND_MESSAGE, nullptr, popUpClass.hInstance, nullptr));
    test::startDriver(L"tray", [](const std::wstring& command, const std::wstring& argument) {
        return g_driver->command(command, argument);
    });
    StandInLog("published tray");
}

} // namespace tolvane::windows

#pragma once

// The tray icon as the Windows plug-in's Qt side sees it: plain C++, wide strings, no system
// headers, so the adapter over it builds and is tested anywhere against a fake.

#include <memory>
#include <string>
#include <vector>

namespace tolvane::windows {

struct TrayMenuEntry {
    std::wstring key;
    std::wstring label;
    bool separator = false;
    bool disabled = false;
};

enum class TrayResult {
    done,
    // The taskbar did not take the change (it is not running, or restarting); the core keeps it
    // and hands it over again when the taskbar comes back.
    shellRefused,
    // Absolute, leaving the asset directory, or otherwise not a path inside it.
    badAssetPath,
    // The file is missing or holds no icon.
    unreadableIcon,
    // A window, menu or icon could not be made.
    failed,
};

// Events arrive on the thread that made the core, from its message loop.
class TrayEvents {
public:
    // The icon was selected with the left button or the keyboard.
    virtual void trayLeftButton() = 0;
    // The icon's context menu was asked for: right button, or the menu key.
    virtual void trayRightButton() = 0;
    // An item of the menu shown was chosen, and the current menu holds an enabled item with
    // the same key.
    virtual void trayMenuItem(const std::wstring& key) = 0;

protected:
    ~TrayEvents() = default;
};

class TrayCore {
public:
    virtual ~TrayCore() = default;

    virtual void setEvents(TrayEvents* events) = 0;
    // An asset path such as "assets/tray/win_idle.ico", inside the asset directory. The icon
    // appears in the notification area with the first icon set.
    virtual TrayResult setIcon(const std::wstring& assetPath) = 0;
    // Longer texts are cut to what the notification area holds.
    virtual TrayResult setToolTip(const std::wstring& text) = 0;
    // Replaces the menu; rightToLeft mirrors it.
    virtual TrayResult setMenu(const std::vector<TrayMenuEntry>& entries, bool rightToLeft) = 0;
    // Opens the menu at the pointer and returns when it closes.
    virtual TrayResult popUpMenu() = 0;
    // Removes the icon; every later call does nothing.
    virtual void destroy() = 0;
};

// Hands a made core to the application's side: the adapter joins the plug-in registry. The
// Windows build links the Qt definition; the Wine tests link a driver of their own.
void publishTray(std::unique_ptr<TrayCore> core);

} // namespace tolvane::windows

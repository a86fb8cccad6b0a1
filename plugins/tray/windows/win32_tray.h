#pragma once

#include "tray_core.h"

#include <windows.h>

#include <shellapi.h>

#include <optional>

namespace tolvane::windows {

// The notification-area icon over Shell_NotifyIconW (version 4), owned by a hidden top-level
// window of its own: it receives the icon's events and the taskbar's re-creation message, which
// is broadcast to top-level windows only. The icon is added with the first icon set and added
// again whenever the taskbar is re-created. The menu is built anew on every change and tracked
// with TrackPopupMenuEx; a menu replaced while it is open stays alive until it closes.
class Win32Tray final : public TrayCore {
public:
    static constexpr wchar_t kWindowClass[] = L"TolvaneTrayWindow";
    static constexpr UINT kIconId = 1;
    static constexpr UINT kCallbackMessage = WM_APP + 1;
    // szTip holds 128 characters with its terminating zero.
    static constexpr size_t kToolTipLength = 127;

    // assetRoot: the directory that holds "assets\".
    explicit Win32Tray(std::wstring assetRoot);
    ~Win32Tray() override;
    Win32Tray(const Win32Tray&) = delete;
    Win32Tray& operator=(const Win32Tray&) = delete;

    void setEvents(TrayEvents* events) override;
    TrayResult setIcon(const std::wstring& assetPath) override;
    TrayResult setToolTip(const std::wstring& text) override;
    TrayResult setMenu(const std::vector<TrayMenuEntry>& entries, bool rightToLeft) override;
    TrayResult popUpMenu() override;
    void destroy() override;

    // The file an asset path names below root, or nothing when it is absolute, names a drive,
    // a stream or a device path, or steps out of root.
    static std::optional<std::wstring> resolveAsset(const std::wstring& root,
                                                    const std::wstring& assetPath);

private:
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wparam,
                                       LPARAM lparam) noexcept;
    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
    void onIconEvent(UINT event);
    // Adds the icon, or modifies it once added; adds again when the taskbar lost it.
    TrayResult update();
    bool addIcon();
    NOTIFYICONDATAW iconData(UINT flags) const;
    bool currentMenuEnables(const std::wstring& key) const;
    void retire(HMENU menu);

    std::wstring m_assetRoot;
    HWND m_window = nullptr;
    UINT m_taskbarCreated = 0;
    TrayEvents* m_events = nullptr;

    std::wstring m_iconFile; // reloaded when the taskbar comes back, at its current size
    HICON m_icon = nullptr;
    std::wstring m_toolTip;
    bool m_added = false;

    HMENU m_menu = nullptr;
    std::vector<TrayMenuEntry> m_entries;
    bool m_rightToLeft = false;
    bool m_tracking = false;
    std::vector<HMENU> m_retired; // replaced while open; destroyed once it closes

    bool m_destroyed = false;
};

// The tray of the running program: its assets lie in "data" beside the executable.
std::unique_ptr<TrayCore> createProgramTray();

} // namespace tolvane::windows

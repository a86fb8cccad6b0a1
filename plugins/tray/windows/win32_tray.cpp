#include "win32_tray.h"

#include <cwchar>

namespace tolvane::windows {
namespace {

bool isSeparator(wchar_t c) {
    return c == L'/' || c == L'\\';
}

// Menu texts: '&' marks a mnemonic and a tab starts the accelerator column, so a city named
// "A&B" or a label with a control character would show something else than it says.
std::wstring menuText(const std::wstring& label) {
    std::wstring text;
    text.reserve(label.size());
    for (wchar_t c : label) {
        if (c == L'&')
            text += L"&&";
        else
            text += c < 0x20 ? L' ' : c;
    }
    return text;
}

// At most `length` UTF-16 units, never half of a surrogate pair.
std::wstring cut(const std::wstring& text, size_t length) {
    if (text.size() <= length)
        return text;
    size_t end = length;
    if (end > 0 && IS_HIGH_SURROGATE(text[end - 1]))
        --end;
    return text.substr(0, end);
}

// The folder of the running program (a path of any length the system allows).
std::wstring programFolder() {
    std::wstring path(32768, L'\0');
    path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path.substr(0, path.find_last_of(L"\\/"));
}

} // namespace

Win32Tray::Win32Tray(std::wstring assetRoot)
    : m_assetRoot(std::move(assetRoot))
    , m_taskbarCreated(::RegisterWindowMessageW(L"TaskbarCreated")) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = &Win32Tray::windowProc;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kWindowClass;
    ::RegisterClassW(&windowClass); // fails harmlessly when a second tray registers it again
    // Top-level but never shown: the taskbar's re-creation message is broadcast to top-level
    // windows, which a message-only window is not.
    m_window = ::CreateWindowExW(WS_EX_TOOLWINDOW, kWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                 nullptr, windowClass.hInstance, this);
    if (m_window) {
        // The program runs elevated; the taskbar does not. Without this, user-interface
        // privilege isolation drops the taskbar's messages to us.
        ::ChangeWindowMessageFilterEx(m_window, kCallbackMessage, MSGFLT_ALLOW, nullptr);
        ::ChangeWindowMessageFilterEx(m_window, m_taskbarCreated, MSGFLT_ALLOW, nullptr);
    }
}

Win32Tray::~Win32Tray() {
    destroy();
    if (m_window)
        ::DestroyWindow(m_window);
}

void Win32Tray::setEvents(TrayEvents* events) {
    m_events = events;
}

std::optional<std::wstring> Win32Tray::resolveAsset(const std::wstring& root,
                                                    const std::wstring& assetPath) {
    if (assetPath.empty() || root.empty() || isSeparator(assetPath.front()))
        return std::nullopt;
    std::wstring file = root;
    std::wstring segment;
    const auto take = [&] {
        // Empty, "." and "..", and names the system would trim ("x." or "x "), are refused.
        if (segment.empty() || segment.back() == L'.' || segment.back() == L' ')
            return false;
        file += L'\\';
        file += segment;
        segment.clear();
        return true;
    };
    for (wchar_t c : assetPath) {
        if (isSeparator(c)) {
            if (!take())
                return std::nullopt;
            continue;
        }
        // ':' would name a drive or a stream; the rest cannot be in a file name.
        if (c < 0x20 || std::wcschr(L":*?\"<>|", c))
            return std::nullopt;
        segment += c;
    }
    if (!take())
        return std::nullopt;
    return file;
}

NOTIFYICONDATAW Win32Tray::iconData(UINT flags) const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = m_window;
    data.uID = kIconId;
    data.uFlags = flags;
    data.uCallbackMessage = kCallbackMessage;
    data.hIcon = m_icon;
    // Cut to fit when set; the zeroed structure ends it.
    m_toolTip.copy(data.szTip, kToolTipLength);
    data.uVersion = NOTIFYICON_VERSION_4;
    return data;
}

bool Win32Tray::addIcon() {
    NOTIFYICONDATAW data = iconData(NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP);
    if (!::Shell_NotifyIconW(NIM_ADD, &data))
        return false;
    // Version 4: events carry the icon id in the high word, and the standard tooltip shows.
    ::Shell_NotifyIconW(NIM_SETVERSION, &data);
    m_added = true;
    return true;
}

TrayResult Win32Tray::update() {
    if (!m_icon)
        return TrayResult::done; // shown with the first icon
    if (m_added) {
        NOTIFYICONDATAW data = iconData(NIF_ICON | NIF_TIP | NIF_SHOWTIP);
        if (::Shell_NotifyIconW(NIM_MODIFY, &data))
            return TrayResult::done;
        m_added = false; // the taskbar lost it: add it again
    }
    return addIcon() ? TrayResult::done : TrayResult::shellRefused;
}

TrayResult Win32Tray::setIcon(const std::wstring& assetPath) {
    if (m_destroyed)
        return TrayResult::done;
    if (!m_window)
        return TrayResult::failed;
    const std::optional<std::wstring> file = resolveAsset(m_assetRoot, assetPath);
    if (!file)
        return TrayResult::badAssetPath;
    const int size = ::GetSystemMetrics(SM_CXSMICON);
    auto* icon = static_cast<HICON>(
        ::LoadImageW(nullptr, file->c_str(), IMAGE_ICON, size, size, LR_LOADFROMFILE));
    if (!icon)
        return TrayResult::unreadableIcon;
    HICON previous = m_icon;
    m_icon = icon;
    m_iconFile = *file;
    const TrayResult result = update();
    if (previous)
        ::DestroyIcon(previous);
    return result;
}

TrayResult Win32Tray::setToolTip(const std::wstring& text) {
    if (m_destroyed)
        return TrayResult::done;
    if (!m_window)
        return TrayResult::failed;
    m_toolTip = cut(text, kToolTipLength);
    return update();
}

TrayResult Win32Tray::setMenu(const std::vector<TrayMenuEntry>& entries, bool rightToLeft) {
    if (m_destroyed)
        return TrayResult::done;
    HMENU menu = ::CreatePopupMenu();
    if (!menu)
        return TrayResult::failed;
    for (size_t i = 0; i < entries.size(); ++i) {
        const TrayMenuEntry& entry = entries[i];
        const BOOL added = entry.separator
                               ? ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr)
                               : ::AppendMenuW(menu, MF_STRING | (entry.disabled ? MF_GRAYED : 0u),
                                               i + 1, menuText(entry.label).c_str());
        if (!added) {
            ::DestroyMenu(menu);
            return TrayResult::failed;
        }
    }
    retire(m_menu);
    m_menu = menu;
    m_entries = entries;
    m_rightToLeft = rightToLeft;
    return TrayResult::done;
}

void Win32Tray::retire(HMENU menu) {
    if (!menu)
        return;
    if (m_tracking)
        m_retired.push_back(menu); // possibly the one on screen
    else
        ::DestroyMenu(menu);
}

bool Win32Tray::currentMenuEnables(const std::wstring& key) const {
    for (const TrayMenuEntry& entry : m_entries) {
        if (!entry.separator && !entry.disabled && entry.key == key)
            return true;
    }
    return false;
}

TrayResult Win32Tray::popUpMenu() {
    if (m_destroyed || m_tracking)
        return TrayResult::done;
    if (!m_window || !m_menu)
        return TrayResult::failed;
    POINT at{};
    ::GetCursorPos(&at);
    UINT flags = TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON | TPM_BOTTOMALIGN;
    flags |= ::GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
    if (m_rightToLeft)
        flags |= TPM_LAYOUTRTL;
    // The menu closes when the user clicks elsewhere only if its owner is in the foreground;
    // the message after it lets the next click reach the taskbar again.
    ::SetForegroundWindow(m_window);
    const std::vector<TrayMenuEntry> shown = m_entries;
    m_tracking = true;
    const int command = ::TrackPopupMenuEx(m_menu, flags, at.x, at.y, m_window, nullptr);
    m_tracking = false;
    ::PostMessageW(m_window, WM_NULL, 0, 0);
    for (HMENU menu : m_retired)
        ::DestroyMenu(menu);
    m_retired.clear();
    if (command <= 0 || static_cast<size_t>(command) > shown.size() || m_destroyed)
        return TrayResult::done;
    // The menu may have been replaced while it was open: what counts is the current one.
    const std::wstring& key = shown[static_cast<size_t>(command) - 1].key;
    if (m_events && currentMenuEnables(key))
        m_events->trayMenuItem(key);
    return TrayResult::done;
}

void Win32Tray::destroy() {
    if (m_destroyed)
        return;
    m_destroyed = true;
    if (m_added) {
        NOTIFYICONDATAW data = iconData(0);
        ::Shell_NotifyIconW(NIM_DELETE, &data);
        m_added = false;
    }
    if (m_icon)
        ::DestroyIcon(m_icon);
    m_icon = nullptr;
    retire(m_menu);
    m_menu = nullptr;
    m_entries.clear();
}

void Win32Tray::onIconEvent(UINT event) {
    if (!m_events || m_destroyed)
        return;
    switch (event) {
    case NIN_SELECT:
    case NIN_KEYSELECT:
        m_events->trayLeftButton();
        break;
    case WM_CONTEXTMENU:
        m_events->trayRightButton();
        break;
    default:
        break;
    }
}

LRESULT Win32Tray::handle(UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kCallbackMessage) {
        // Version 4: the event in the low word, the icon id in the high word.
        if (HIWORD(lparam) == kIconId)
            onIconEvent(LOWORD(lparam));
        return 0;
    }
    if (message == m_taskbarCreated && m_taskbarCreated != 0) {
        // A new taskbar knows no icon; reload ours too, as its size may have changed with it.
        m_added = false;
        if (!m_destroyed && !m_iconFile.empty()) {
            const int size = ::GetSystemMetrics(SM_CXSMICON);
            if (auto* icon = static_cast<HICON>(::LoadImageW(
                    nullptr, m_iconFile.c_str(), IMAGE_ICON, size, size, LR_LOADFROMFILE))) {
                ::DestroyIcon(m_icon);
                m_icon = icon;
            }
            update();
        }
        return 0;
    }
    return ::DefWindowProcW(m_window, message, wparam, lparam);
}

LRESULT CALLBACK Win32Tray::windowProc(HWND window, UINT message, WPARAM wparam,
                                       LPARAM lparam) noexcept {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        ::SetWindowLongPtrW(window, GWLP_USERDATA,
                            reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    } else if (auto* self =
                   reinterpret_cast<Win32Tray*>(::GetWindowLongPtrW(window, GWLP_USERDATA))) {
        if (message == WM_NCDESTROY)
            ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        else if (self->m_window == window)
            return self->handle(message, wparam, lparam);
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

std::unique_ptr<TrayCore> createProgramTray() {
    return std::make_unique<Win32Tray>(programFolder() + L"\\data");
}

} // namespace tolvane::windows

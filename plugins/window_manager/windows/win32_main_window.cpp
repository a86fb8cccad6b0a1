#include "win32_main_window.h"

namespace tolvane::windows {

Win32MainWindow::Win32MainWindow()
    : m_destroyMessage(::RegisterWindowMessageW(L"TolvaneDestroyMainWindow")) {}

int Win32MainWindow::handleMessage(void* self, HWND window, UINT message, WPARAM wparam,
                                   LPARAM lparam, LRESULT* result) {
    return static_cast<Win32MainWindow*>(self)->handle(window, message, wparam, lparam, result) ? 1
                                                                                                : 0;
}

bool Win32MainWindow::handle(HWND window, UINT message, WPARAM wparam, LPARAM, LRESULT* result) {
    m_main = window;
    switch (message) {
    case WM_CLOSE:
        if (!m_preventClose)
            return false; // the host closes the window, which ends the program
        *result = 0;
        if (m_events)
            m_events->windowCloseRequested();
        return true;
    case WM_ACTIVATE:
        if (LOWORD(wparam) == WA_INACTIVE)
            m_away = true;
        else if (HIWORD(wparam) == 0)
            returned(); // activated while minimised, it counts once restored (WM_SIZE)
        return false;   // the host still gives its view the keyboard focus
    case WM_SIZE:
        if (wparam == SIZE_MINIMIZED)
            m_away = true;
        else if ((wparam == SIZE_RESTORED || wparam == SIZE_MAXIMIZED) &&
                 ::GetActiveWindow() == window)
            returned();
        return false;
    case WM_DESTROY:
        m_main = nullptr;
        return false;
    default:
        break;
    }
    if (message == m_destroyMessage && m_destroyMessage != 0) {
        ::DestroyWindow(window);
        *result = 0;
        return true;
    }
    return false;
}

void Win32MainWindow::returned() {
    // Restoring an active window brings WM_SIZE and WM_ACTIVATE, in either order: one return.
    if (!m_away || !m_main || !::IsWindowVisible(m_main))
        return;
    m_away = false;
    if (m_events)
        m_events->windowResumed();
}

HWND Win32MainWindow::mainWindow() const {
    // Known from the first message the host passed on; the host's window gets many before the
    // application can ask for anything.
    return m_main && ::IsWindow(m_main) ? m_main : nullptr;
}

void Win32MainWindow::setEvents(WindowEvents* events) {
    m_events = events;
}

void Win32MainWindow::setPreventClose(bool prevent) {
    m_preventClose = prevent;
}

bool Win32MainWindow::preventClose() const {
    return m_preventClose;
}

bool Win32MainWindow::show() {
    HWND window = mainWindow();
    if (!window)
        return false;
    ::ShowWindow(window, ::IsIconic(window) ? SW_RESTORE : SW_SHOW);
    return true;
}

bool Win32MainWindow::focus() {
    HWND window = mainWindow();
    return window && ::SetForegroundWindow(window);
}

bool Win32MainWindow::hide() {
    HWND window = mainWindow();
    if (!window)
        return false;
    ::ShowWindow(window, SW_HIDE);
    return true;
}

bool Win32MainWindow::destroy() {
    HWND window = mainWindow();
    // Posted: destroying the window shuts the engine down, which must not happen inside the
    // application's own call.
    return window && ::PostMessageW(window, m_destroyMessage, 0, 0);
}

} // namespace tolvane::windows

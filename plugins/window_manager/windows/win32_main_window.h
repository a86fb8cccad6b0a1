#pragma once

#include "window_core.h"

#include <windows.h>

namespace tolvane::windows {

// The window facility over the host's main window, through the host's top-level message
// handler: it holds the close request while prevent-close is set, and reports a resume each
// time the user comes back to the main window: it becomes the active window, shown and not
// minimised, after it was inactive, minimised or hidden. That is WM_ACTIVATE rather than
// WM_ACTIVATEAPP: the tray's own hidden window becomes active while its menu is open, which
// activates the program with the main window hidden, and a window shown from that menu is
// activated without the program changing. A window activated while minimised returns when it is
// restored.
class Win32MainWindow final : public WindowCore {
public:
    // The main window is the one whose messages the handler sees.
    Win32MainWindow();

    // A TolvaneTopLevelMessageHandler, with this object as its user pointer.
    static int handleMessage(void* self, HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                             LRESULT* result);

    void setEvents(WindowEvents* events) override;
    void setPreventClose(bool prevent) override;
    bool preventClose() const override;
    bool show() override;
    bool focus() override;
    bool hide() override;
    bool destroy() override;

private:
    bool handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result);
    HWND mainWindow() const;
    void returned();

    HWND m_main = nullptr;
    UINT m_destroyMessage;
    WindowEvents* m_events = nullptr;
    bool m_preventClose = false;
    bool m_away = true; // inactive, minimised or hidden since the last return
};

} // namespace tolvane::windows

#pragma once

// The host's main window as the Windows plug-in's Qt side sees it: plain C++, no system headers,
// so the adapter over it builds and is tested anywhere against a fake.

#include <memory>

namespace tolvane::windows {

// Events arrive on the host's UI thread, from the main window's message handling.
class WindowEvents {
public:
    // The close button (or Alt+F4, or the system menu) while prevent-close is set. The window
    // stays as it is: what happens is the listener's choice.
    virtual void windowCloseRequested() = 0;
    // The main window became the active window, shown and not minimised.
    virtual void windowResumed() = 0;

protected:
    ~WindowEvents() = default;
};

class WindowCore {
public:
    virtual ~WindowCore() = default;

    virtual void setEvents(WindowEvents* events) = 0;
    virtual void setPreventClose(bool prevent) = 0;
    virtual bool preventClose() const = 0;
    // Each answers false when the host's main window is not known (yet, or any more).
    // Restores a minimised window, then shows it.
    virtual bool show() = 0;
    // Foreground and keyboard focus; false also when the system refused the foreground.
    virtual bool focus() = 0;
    // Off screen and off the taskbar.
    virtual bool hide() = 0;
    // Destroys the window from the message loop, after the caller has returned; the host then
    // ends with exit code 0.
    virtual bool destroy() = 0;
};

// Hands a made core to the application's side: the window and lifecycle adapters join the
// plug-in registry. The Windows build links the Qt definition; the Wine tests link a driver.
void publishWindow(std::unique_ptr<WindowCore> core);

} // namespace tolvane::windows

#pragma once

#include "tolvane/platform/export.h"

#include <QCoro/QCoroTask>
#include <QObject>

class QWindow;

namespace tolvane::platform {

// The host's main window as the application sees it. Events arrive on the UI thread as
// signals; connecting to them is registering as the listener.
class TOLVANE_PLATFORM_EXPORT WindowManager : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Called by the application's entry point before its interface runs.
    virtual QCoro::Task<void> initialize() = 0;
    // While set, the window's close button raises closeRequested instead of closing.
    virtual QCoro::Task<void> setPreventClose(bool prevent) = 0;
    virtual QCoro::Task<bool> isPreventClose() = 0;
    // Restores a minimised window first, then makes it visible.
    virtual QCoro::Task<void> show() = 0;
    // Foreground and keyboard focus.
    virtual QCoro::Task<void> focus() = 0;
    // Off screen and off the taskbar; the process keeps running.
    virtual QCoro::Task<void> hide() = 0;
    // Destroys the window, which ends the host program with status 0.
    virtual QCoro::Task<void> destroy() = 0;

    // Host side: the window the facility acts on, once the host has it.
    virtual void attachWindow(QWindow* window) = 0;

Q_SIGNALS:
    void closeRequested();
};

// Reports each return of the application to the resumed state: its window became the focused
// window, also after being shown again from the tray.
class TOLVANE_PLATFORM_EXPORT AppLifecycle : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void resumed();
};

} // namespace tolvane::platform

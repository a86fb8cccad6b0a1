#pragma once

#include "window_core.h"

#include "tolvane/platform/window_manager.h"

#include <QPointer>

#include <memory>

namespace tolvane::plugins {

// Reports the main window's returns to the foreground; fed by WindowsWindowManager.
class WindowsLifecycle : public platform::AppLifecycle {
    Q_OBJECT
public:
    using AppLifecycle::AppLifecycle;
    void reportResume() { Q_EMIT resumed(); }
};

// The window facility on Windows over its Win32 core, which acts on the host's own main window:
// attachWindow has nothing to do. The close request is delivered queued, after the host's close
// handling has returned, because the listener hides the window. Operations before the host's
// window is known are logged and ignored, as on Linux.
class WindowsWindowManager : public platform::WindowManager, private windows::WindowEvents {
    Q_OBJECT
public:
    explicit WindowsWindowManager(std::unique_ptr<windows::WindowCore> core,
                                  QObject* parent = nullptr);
    ~WindowsWindowManager() override;

    // The lifecycle facility this window reports resumes to.
    void setLifecycle(WindowsLifecycle* lifecycle) { m_lifecycle = lifecycle; }

    QCoro::Task<void> initialize() override;
    QCoro::Task<void> setPreventClose(bool prevent) override;
    QCoro::Task<bool> isPreventClose() override;
    QCoro::Task<void> show() override;
    QCoro::Task<void> focus() override;
    QCoro::Task<void> hide() override;
    QCoro::Task<void> destroy() override;

    void attachWindow(QWindow* window) override;

private:
    void windowCloseRequested() override;
    void windowResumed() override;

    std::unique_ptr<windows::WindowCore> m_core;
    QPointer<WindowsLifecycle> m_lifecycle;
};

} // namespace tolvane::plugins

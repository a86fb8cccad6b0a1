#pragma once

#include "tolvane/platform/window_manager.h"

#include <QPointer>
#include <QtCore/qglobal.h>
#include <QWindow>

#if defined(TOLVANE_WINDOW_MANAGER_BUILD)
#define TOLVANE_WINDOW_MANAGER_EXPORT Q_DECL_EXPORT
#else
#define TOLVANE_WINDOW_MANAGER_EXPORT Q_DECL_IMPORT
#endif

namespace tolvane::plugins {

// The window facility over the window the host attaches. Until then prevent-close is only
// remembered (and applied on attach); show, focus, hide and destroy are logged and ignored.
// While prevent-close is set the program does not end when its last window closes: the window
// only hides and the tray keeps the program alive. destroy() destroys the native window and
// ends the event loop with status 0, so the host returns from its loop and exits.
class TOLVANE_WINDOW_MANAGER_EXPORT QuickWindowManager : public platform::WindowManager {
    Q_OBJECT
public:
    explicit QuickWindowManager(QObject* parent = nullptr);
    ~QuickWindowManager() override;

    QCoro::Task<void> initialize() override;
    QCoro::Task<void> setPreventClose(bool prevent) override;
    QCoro::Task<bool> isPreventClose() override;
    QCoro::Task<void> show() override;
    QCoro::Task<void> focus() override;
    QCoro::Task<void> hide() override;
    QCoro::Task<void> destroy() override;

    void attachWindow(QWindow* window) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWindow* windowFor(const char* operation) const;
    void applyPreventClose();

    QPointer<QWindow> m_window;
    bool m_preventClose = false;
    // What quitOnLastWindowClosed was before prevent-close took it over.
    bool m_quitOnLastWindowClosed = true;
    bool m_holdsQuit = false;
};

// Reports each return of the application to the active state: one of its windows became the
// focused window.
class TOLVANE_WINDOW_MANAGER_EXPORT ApplicationStateLifecycle : public platform::AppLifecycle {
    Q_OBJECT
public:
    explicit ApplicationStateLifecycle(QObject* parent = nullptr);
};

} // namespace tolvane::plugins

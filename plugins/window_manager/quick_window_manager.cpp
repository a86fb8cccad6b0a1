#include "quick_window_manager.h"

#include "tolvane/platform/log.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>

namespace tolvane::plugins {

QuickWindowManager::QuickWindowManager(QObject* parent)
    : platform::WindowManager(parent) {}

QuickWindowManager::~QuickWindowManager() {
    if (m_window)
        m_window->removeEventFilter(this);
}

QCoro::Task<void> QuickWindowManager::initialize() {
    // Nothing to prepare on Linux: the host attaches its window when the root is created.
    qCDebug(lcWindow) << "initialised; window attached:" << !m_window.isNull();
    co_return;
}

void QuickWindowManager::attachWindow(QWindow* window) {
    if (m_window == window)
        return;
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    if (m_window)
        m_window->installEventFilter(this);
    applyPreventClose();
}

QWindow* QuickWindowManager::windowFor(const char* operation) const {
    if (!m_window)
        qCWarning(lcWindow) << operation << "before the host attached its window: ignored";
    return m_window.data();
}

void QuickWindowManager::applyPreventClose() {
    // Only with a window: before the host has one, the program's end is the host's business.
    const bool hold = m_preventClose && m_window;
    if (hold == m_holdsQuit)
        return;
    m_holdsQuit = hold;
    if (hold) {
        m_quitOnLastWindowClosed = QGuiApplication::quitOnLastWindowClosed();
        QGuiApplication::setQuitOnLastWindowClosed(false);
    } else {
        QGuiApplication::setQuitOnLastWindowClosed(m_quitOnLastWindowClosed);
    }
}

QCoro::Task<void> QuickWindowManager::setPreventClose(bool prevent) {
    m_preventClose = prevent;
    applyPreventClose();
    co_return;
}

QCoro::Task<bool> QuickWindowManager::isPreventClose() {
    co_return m_preventClose;
}

QCoro::Task<void> QuickWindowManager::show() {
    if (QWindow* window = windowFor("show")) {
        // show() shows normal on X11 already; say so here for platforms whose default differs.
        if (window->windowStates() & Qt::WindowMinimized)
            window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
        window->show();
    }
    co_return;
}

QCoro::Task<void> QuickWindowManager::focus() {
    if (QWindow* window = windowFor("focus")) {
        window->raise();
        window->requestActivate();
    }
    co_return;
}

QCoro::Task<void> QuickWindowManager::hide() {
    if (QWindow* window = windowFor("hide"))
        window->hide();
    co_return;
}

QCoro::Task<void> QuickWindowManager::destroy() {
    if (QWindow* window = windowFor("destroy")) {
        window->removeEventFilter(this);
        // The native window goes now; the QWindow itself stays with whoever created it (the
        // QML engine) and is released when the host tears down after its loop.
        window->destroy();
        qCDebug(lcWindow) << "window destroyed; ending the event loop";
        QCoreApplication::exit(0);
    }
    co_return;
}

bool QuickWindowManager::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window && event->type() == QEvent::Close && m_preventClose) {
        event->ignore();
        // Queued: the listener hides the window, which is better not done from inside the
        // window's own close handling.
        QMetaObject::invokeMethod(
            this, [this] { Q_EMIT closeRequested(); }, Qt::QueuedConnection);
        return true;
    }
    return platform::WindowManager::eventFilter(watched, event);
}

ApplicationStateLifecycle::ApplicationStateLifecycle(QObject* parent)
    : platform::AppLifecycle(parent) {
    if (!qGuiApp) {
        qCWarning(lcLifecycle) << "created without a GUI application: no resume will be seen";
        return;
    }
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                qCDebug(lcLifecycle) << "application state" << state;
                if (state == Qt::ApplicationActive)
                    Q_EMIT resumed();
            });
}

} // namespace tolvane::plugins

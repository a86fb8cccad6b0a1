#include "windows_window_manager.h"

#include "tolvane/platform/log.h"

namespace tolvane::plugins {

namespace {

void noteIgnored(bool done, const char* operation) {
    if (!done)
        qCWarning(lcWindow) << operation << "did not reach the main window: ignored";
}

} // namespace

WindowsWindowManager::WindowsWindowManager(std::unique_ptr<windows::WindowCore> core,
                                           QObject* parent)
    : platform::WindowManager(parent)
    , m_core(std::move(core)) {
    m_core->setEvents(this);
}

WindowsWindowManager::~WindowsWindowManager() {
    m_core->setEvents(nullptr);
}

QCoro::Task<void> WindowsWindowManager::initialize() {
    // The core has watched the host's window since the plug-in was registered.
    co_return;
}

QCoro::Task<void> WindowsWindowManager::setPreventClose(bool prevent) {
    m_core->setPreventClose(prevent);
    co_return;
}

QCoro::Task<bool> WindowsWindowManager::isPreventClose() {
    co_return m_core->preventClose();
}

QCoro::Task<void> WindowsWindowManager::show() {
    noteIgnored(m_core->show(), "show");
    co_return;
}

QCoro::Task<void> WindowsWindowManager::focus() {
    if (!m_core->focus())
        qCInfo(lcWindow) << "focus: no main window yet, or the system kept another program in "
                            "the foreground (the window's taskbar button flashes instead)";
    co_return;
}

QCoro::Task<void> WindowsWindowManager::hide() {
    noteIgnored(m_core->hide(), "hide");
    co_return;
}

QCoro::Task<void> WindowsWindowManager::destroy() {
    const bool done = m_core->destroy();
    noteIgnored(done, "destroy");
    if (done)
        qCDebug(lcWindow) << "main window goes; the host ends its loop";
    co_return;
}

void WindowsWindowManager::attachWindow(QWindow*) {
    qCDebug(lcWindow) << "the engine's window is inside the host's main window, which is ours";
}

void WindowsWindowManager::windowCloseRequested() {
    QMetaObject::invokeMethod(
        this, [this] { Q_EMIT closeRequested(); }, Qt::QueuedConnection);
}

void WindowsWindowManager::windowResumed() {
    if (m_lifecycle)
        m_lifecycle->reportResume();
}

} // namespace tolvane::plugins

#pragma once

#include "tray_core.h"

#include "tolvane/platform/tray_icon.h"

#include <memory>

namespace tolvane::plugins {

// The tray facility on Windows over its Win32 core: texts cross as wide strings, the core's
// refusals become PlatformErrors, its events become the facility's signals. A change the
// taskbar did not take is no failure: the core hands it over again when the taskbar returns.
// The menu mirrors while the application's layout runs right to left.
class WindowsTray : public platform::TrayIcon, private windows::TrayEvents {
    Q_OBJECT
public:
    explicit WindowsTray(std::unique_ptr<windows::TrayCore> core, QObject* parent = nullptr);
    ~WindowsTray() override;

    QCoro::Task<void> setIcon(QString assetPath) override;
    QCoro::Task<void> setToolTip(QString text) override;
    QCoro::Task<void> setContextMenu(QList<platform::TrayMenuItem> items) override;
    QCoro::Task<void> popUpContextMenu() override;
    QCoro::Task<void> destroy() override;

private:
    void trayLeftButton() override;
    void trayRightButton() override;
    void trayMenuItem(const std::wstring& key) override;

    // Throws for a refusal; logs a change the taskbar did not take.
    static void check(windows::TrayResult result, const char* operation, const QString& subject);

    std::unique_ptr<windows::TrayCore> m_core;
    bool m_destroyed = false;
};

} // namespace tolvane::plugins

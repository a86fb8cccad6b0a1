#pragma once

#include "tolvane/platform/tray_icon.h"

#include <QPointer>
#include <QString>
#include <QtCore/qglobal.h>

#include <memory>

#if defined(TOLVANE_TRAY_BUILD)
#define TOLVANE_TRAY_EXPORT Q_DECL_EXPORT
#else
#define TOLVANE_TRAY_EXPORT Q_DECL_IMPORT
#endif

class QIcon;
class QMenu;
class QSystemTrayIcon;

namespace tolvane::plugins {

// The tray facility over one QSystemTrayIcon. The icon is created on first use and shown once,
// with the first icon set: hiding and showing it again (or a second QSystemTrayIcon) would
// register a second item with the desktop's tray host. The menu is handed to the icon, so a
// tray host that draws menus itself (StatusNotifier with dbusmenu) always shows the current
// one; popUpContextMenu opens the same menu at the pointer for hosts that ask the application.
class TOLVANE_TRAY_EXPORT SystemTray : public platform::TrayIcon {
    Q_OBJECT
public:
    // `assetRoot` is the directory that holds "assets/": the program's directory when empty.
    explicit SystemTray(QString assetRoot = {}, QObject* parent = nullptr);
    ~SystemTray() override;

    QCoro::Task<void> setIcon(QString assetPath) override;
    QCoro::Task<void> setToolTip(QString text) override;
    QCoro::Task<void> setContextMenu(QList<platform::TrayMenuItem> items) override;
    QCoro::Task<void> popUpContextMenu() override;
    QCoro::Task<void> destroy() override;

    // The file an asset path names, or empty when it is absolute or leaves the asset root.
    QString resolveAsset(const QString& assetPath) const;

private:
    QSystemTrayIcon* trayIcon();
    static QIcon loadIcon(const QString& file);

    QString m_assetRoot;
    // The menu outlives the icon that shows it.
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_icon;
    bool m_shown = false;
    bool m_destroyed = false;
};

} // namespace tolvane::plugins

#pragma once

#include "tolvane/platform/export.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

namespace tolvane::platform {

// One entry of the tray's context menu; the key identifies the command. The label is plain text,
// shown as written.
struct TrayMenuItem {
    enum class Type { Normal, Separator };

    QString key;
    QString label;
    Type type = Type::Normal;
    bool disabled = false;

    friend bool operator==(const TrayMenuItem&, const TrayMenuItem&) = default;
};

// The icon in the notification area, its hover text and its context menu. Events arrive on the
// UI thread as signals; connecting to them is registering as the listener.
class TOLVANE_PLATFORM_EXPORT TrayIcon : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // An asset path such as "assets/tray/win_idle.ico", resolved against the installed asset
    // directory. Fails with PlatformError when the file cannot be read.
    virtual QCoro::Task<void> setIcon(QString assetPath) = 0;
    // Plain text, shown as written (it may hold a location's name).
    virtual QCoro::Task<void> setToolTip(QString text) = 0;
    // Replaces the menu; later clicks name items of this menu only.
    virtual QCoro::Task<void> setContextMenu(QList<TrayMenuItem> items) = 0;
    // Opens the menu at the pointer.
    virtual QCoro::Task<void> popUpContextMenu() = 0;
    // Removes the icon; the other operations do nothing afterwards.
    virtual QCoro::Task<void> destroy() = 0;

Q_SIGNALS:
    void leftButtonPressed();
    void rightButtonPressed();
    // The key of the clicked item of the current menu.
    void menuItemClicked(const QString& key);
};

} // namespace tolvane::platform

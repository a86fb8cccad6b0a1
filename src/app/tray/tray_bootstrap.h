#pragma once

#include "state/container.h"

#include "tolvane/platform/tray_icon.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <vector>

namespace tolvane::platform {
class WindowManager;
}

namespace tolvane {

// Keeps the tray icon, its hover text and its menu in step with the tunnel, turns the window's
// close button into hiding the window, and carries out the tray menu's commands. Without a tray
// or window facility (tests, a host without a tray) only the listeners run, which is what
// creates the tunnel and account controllers at start-up.
class TrayBootstrap : public QObject {
    Q_OBJECT
public:
    TrayBootstrap(state::Container& container, platform::TrayIcon* tray,
                  platform::WindowManager* window);
    ~TrayBootstrap() override;

    // Registers with the facilities, takes over the close button, then refreshes. Not awaited
    // by whoever builds the bootstrap.
    QCoro::Task<void> start();
    // True once the close button hides the window.
    bool ready() const { return m_ready; }

    // Reads the current state and writes icon, hover text and menu, in that order. Refreshes
    // are not serialised; one that a later refresh overtook stops before its next write, so the
    // later one's values are those that stay.
    QCoro::Task<void> sync();
    QCoro::Task<void> showWindow();
    QCoro::Task<void> onWindowClose();
    // A command of the current menu, by key; other keys do nothing.
    QCoro::Task<void> onTrayMenuItemClick(QString key);

    // Unregisters from both facilities.
    void dispose();

private:
    void registerWithFacilities();
    void refreshLater();
    void handleMenuClick(const QString& key);
    bool signedIn();
    QCoro::Task<void> showAndPush(QString location);

    state::Container& m_container;
    QPointer<platform::TrayIcon> m_tray;
    QPointer<platform::WindowManager> m_window;
    std::vector<state::Subscription> m_subscriptions;
    QList<QMetaObject::Connection> m_connections;
    // The menu last handed to the tray; clicks are matched against it.
    QList<platform::TrayMenuItem> m_menu;
    std::uint64_t m_refreshes = 0;
    bool m_ready = false;
};

} // namespace tolvane

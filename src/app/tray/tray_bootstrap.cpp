#include "app/tray/tray_bootstrap.h"

#include "app/router/router_provider.h"
#include "app/tray/tray_look.h"
#include "core/auth/auth_controller.h"
#include "core/vpn/last_location.h"
#include "core/vpn/vpn_controller.h"
#include "state/detach.h"

#include "tolvane/platform/log.h"
#include "tolvane/platform/window_manager.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tolvane {

namespace {

std::optional<VpnLocation> lastLocation(state::Container& container) {
    const auto& value = container.read(lastLocationProvider);
    const auto* data = value.valueOrNull();
    return data ? *data : std::nullopt;
}

} // namespace

TrayBootstrap::TrayBootstrap(state::Container& container, platform::TrayIcon* tray,
                             platform::WindowManager* window)
    : m_container(container)
    , m_tray(tray)
    , m_window(window) {
    // Every change of these three refreshes the tray; listening also builds them, which creates
    // the tunnel controller (its first sync), the last-location read and the account controller.
    m_subscriptions.push_back(container.listen(
        vpnControllerProvider, [this](const auto&, const auto&) { refreshLater(); }));
    m_subscriptions.push_back(container.listen(
        lastLocationProvider, [this](const auto&, const auto&) { refreshLater(); }));
    m_subscriptions.push_back(container.listen(
        authControllerProvider, [this](const auto&, const auto&) { refreshLater(); }));
}

TrayBootstrap::~TrayBootstrap() {
    dispose();
}

QCoro::Task<void> TrayBootstrap::start() {
    if (!m_tray || !m_window) {
        qCInfo(lcTray) << "no tray or window facility: the close button closes the window";
        co_return;
    }
    registerWithFacilities();
    QPointer<TrayBootstrap> self(this);
    try {
        co_await m_window->setPreventClose(true);
    } catch (...) {
        qCCritical(lcTray).noquote()
            << "the close button could not be taken over, so there is no tray icon:"
            << describeException();
        co_return;
    }
    if (!self)
        co_return;
    m_ready = true;
    co_await sync();
}

void TrayBootstrap::registerWithFacilities() {
    m_connections << connect(m_tray, &platform::TrayIcon::leftButtonPressed, this,
                             [this] { detach("tray: show the window", showWindow()); });
    m_connections << connect(m_tray, &platform::TrayIcon::rightButtonPressed, this, [this] {
        if (m_tray)
            detach("tray: pop up the menu", m_tray->popUpContextMenu());
    });
    m_connections << connect(m_tray, &platform::TrayIcon::menuItemClicked, this,
                             &TrayBootstrap::handleMenuClick);
    m_connections << connect(m_window, &platform::WindowManager::closeRequested, this,
                             [this] { detach("window close", onWindowClose()); });
}

void TrayBootstrap::dispose() {
    for (const auto& connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
}

void TrayBootstrap::refreshLater() {
    detach("tray refresh", sync());
}

QCoro::Task<void> TrayBootstrap::sync() {
    if (!m_ready)
        co_return;
    const std::uint64_t refresh = ++m_refreshes;
    const TrayLook look =
        trayLook(m_container.read(vpnControllerProvider), lastLocation(m_container));
    QPointer<TrayBootstrap> self(this);
    const auto overtaken = [&] { return !self || !m_tray || refresh != m_refreshes; };
    try {
        co_await m_tray->setIcon(look.icon);
        if (overtaken())
            co_return;
        co_await m_tray->setToolTip(look.toolTip);
        if (overtaken())
            co_return;
        m_menu = look.menu;
        co_await m_tray->setContextMenu(look.menu);
    } catch (...) {
        // The previous icon, hover text or menu stays until the next change refreshes again.
        qCWarning(lcTray).noquote() << "tray refresh failed part-way:" << describeException();
    }
}

QCoro::Task<void> TrayBootstrap::showWindow() {
    if (!m_window)
        co_return;
    QPointer<platform::WindowManager> window = m_window;
    co_await window->show();
    if (window)
        co_await window->focus();
}

QCoro::Task<void> TrayBootstrap::onWindowClose() {
    QPointer<platform::WindowManager> window = m_window;
    if (!window)
        co_return;
    const bool prevent = co_await window->isPreventClose();
    // The application stays in the tray; the tunnel is not touched.
    if (prevent && window)
        co_await window->hide();
}

void TrayBootstrap::handleMenuClick(const QString& key) {
    // A click on a menu that was replaced meanwhile counts only if the current one has the item.
    const bool current = std::any_of(m_menu.cbegin(), m_menu.cend(), [&](const auto& item) {
        return item.key == key && !item.disabled &&
               item.type == platform::TrayMenuItem::Type::Normal;
    });
    if (!current) {
        qCDebug(lcTray) << "ignored a click on" << key << "which the current menu does not hold";
        return;
    }
    qCDebug(lcTray) << "menu command" << key;
    detach("tray menu command", onTrayMenuItemClick(key));
}

bool TrayBootstrap::signedIn() {
    return loggedIn(m_container.read(authControllerProvider)) != nullptr;
}

QCoro::Task<void> TrayBootstrap::showAndPush(QString location) {
    QPointer<TrayBootstrap> self(this);
    co_await showWindow();
    if (self)
        m_container.read(routerProvider).push(location);
}

QCoro::Task<void> TrayBootstrap::onTrayMenuItemClick(QString key) {
    auto& vpn = m_container.notifier(vpnControllerProvider);
    if (key == QLatin1String(tray_key::quickConnect)) {
        if (!signedIn()) {
            // The route gates then show whichever first-run or sign-in screen is due.
            co_await showAndPush(u"/auth"_s);
            co_return;
        }
        try {
            co_await vpn.quickConnect();
        } catch (...) {
            // The controller's state shows the failure; the tray's icon follows it.
            qCInfo(lcTray).noquote()
                << "quick connect from the tray failed:" << describeException();
        }
    } else if (key == QLatin1String(tray_key::reconnect)) {
        const std::optional<VpnLocation> last = lastLocation(m_container);
        if (!last)
            co_return;
        if (!signedIn()) {
            co_await showAndPush(u"/auth"_s);
            co_return;
        }
        try {
            co_await vpn.connect(last);
        } catch (...) {
            qCInfo(lcTray).noquote() << "reconnect from the tray failed:" << describeException();
        }
    } else if (key == QLatin1String(tray_key::disconnect)) {
        co_await vpn.disconnect();
    } else if (key == QLatin1String(tray_key::choose)) {
        co_await showAndPush(u"/locations"_s);
    } else if (key == QLatin1String(tray_key::open)) {
        co_await showWindow();
    } else if (key == QLatin1String(tray_key::quit)) {
        // Quit leaves a running tunnel up; the next start adopts it.
        QPointer<platform::WindowManager> window = m_window;
        QPointer<platform::TrayIcon> tray = m_tray;
        if (!window || !tray)
            co_return;
        co_await window->setPreventClose(false);
        if (tray)
            co_await tray->destroy();
        if (window)
            co_await window->destroy();
    }
}

} // namespace tolvane

#pragma once

#include "core/models/models.h"
#include "core/vpn/vpn_state.h"

#include "tolvane/platform/tray_icon.h"

#include <QList>
#include <QString>

#include <optional>

namespace tolvane {

// Menu keys; the tray's commands are chosen by these.
namespace tray_key {
inline constexpr auto status = "status";
inline constexpr auto quickConnect = "quick_connect";
inline constexpr auto reconnect = "reconnect";
inline constexpr auto disconnect = "disconnect";
inline constexpr auto choose = "choose";
inline constexpr auto open = "open";
inline constexpr auto quit = "quit";
} // namespace tray_key

// What the tray shows for one tunnel state: icon asset, hover text and menu (whose first line
// is the status).
struct TrayLook {
    QString icon;
    QString toolTip;
    QList<platform::TrayMenuItem> menu;
};

// `last` is the last location connected to, when known.
TrayLook trayLook(const VpnState& state, const std::optional<VpnLocation>& last);

} // namespace tolvane

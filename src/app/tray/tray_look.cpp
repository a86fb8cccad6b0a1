#include "app/tray/tray_look.h"

#include "app/strings/strings.h"

using namespace Qt::StringLiterals;

namespace tolvane {

using platform::TrayMenuItem;

namespace {

// Disconnected and error are idle; every other phase is active.
bool isIdlePhase(VpnPhase phase) {
    return phase == VpnPhase::Disconnected || phase == VpnPhase::Error;
}

QString trayIconFor(VpnPhase phase) {
    QString name = u"idle"_s;
    if (phase == VpnPhase::Connected)
        name = u"connected"_s;
    else if (phase == VpnPhase::Connecting || phase == VpnPhase::Disconnecting)
        name = u"connecting"_s;
    return u"assets/tray/win_"_s + name + u".ico"_s;
}

QString trayStatusText(const VpnState& state) {
    switch (state.phase()) {
    case VpnPhase::Connected:
        if (state.location())
            return Str::trayConnected() + u" · "_s + state.location()->city();
        return Str::trayConnected();
    case VpnPhase::Connecting:
        return Str::connecting();
    case VpnPhase::Disconnecting:
        return Str::disconnecting();
    case VpnPhase::Error:
        // Without the tunnel service nobody can say whether the tunnel is up.
        if (state.error() == u"service_unavailable"_s)
            return Str::vpnServiceUnavailable();
        break;
    case VpnPhase::Disconnected:
        break;
    }
    return Str::trayNotConnected();
}

QList<TrayMenuItem> trayMenu(VpnPhase phase, const QString& status,
                             const std::optional<VpnLocation>& last) {
    const auto item = [](const char* key, QString label, bool disabled = false) {
        return TrayMenuItem{QString::fromLatin1(key), std::move(label), TrayMenuItem::Type::Normal,
                            disabled};
    };
    const TrayMenuItem separator{{}, {}, TrayMenuItem::Type::Separator, true};
    QList<TrayMenuItem> menu{item(tray_key::status, status, true), separator};
    if (isIdlePhase(phase)) {
        menu << item(tray_key::quickConnect, Str::quickConnect());
        if (last)
            menu << item(tray_key::reconnect, Str::trayReconnectTo() + u' ' + last->city());
    } else {
        menu << item(tray_key::disconnect, Str::trayDisconnect());
    }
    menu << item(tray_key::choose, Str::trayChooseLocation()) << separator
         << item(tray_key::open, Str::trayOpenApp()) << separator
         << item(tray_key::quit, Str::trayQuit());
    return menu;
}

} // namespace

TrayLook trayLook(const VpnState& state, const std::optional<VpnLocation>& last) {
    const QString status = trayStatusText(state);
    return {trayIconFor(state.phase()), u"TolvaneVPN: "_s + status,
            trayMenu(state.phase(), status, last)};
}

} // namespace tolvane

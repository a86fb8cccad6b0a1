#pragma once

// What the tunnel service (tolvanevpn-daemon) and its clients agree on over the system bus.

#include <QString>

namespace tolvane::wg::daemon {

inline const QString kServiceName = QStringLiteral("com.tolvanevpn.Daemon");
inline const QString kObjectPath = QStringLiteral("/com/tolvanevpn/Daemon");
inline const QString kInterface = QStringLiteral("com.tolvanevpn.Daemon");

// Start and Stop need this polkit action; Stage and Traffic are open to everyone.
inline const QString kControlAction = QStringLiteral("com.tolvanevpn.Daemon.control");

// The configuration text a caller may send; a real one is well under 1 KiB.
constexpr qsizetype kMaxConfigBytes = 16 * 1024;
constexpr qsizetype kMaxServerAddressBytes = 255;

// The service's own errors.
inline const QString kErrorNotAuthorized =
    QStringLiteral("com.tolvanevpn.Daemon.Error.NotAuthorized");
inline const QString kErrorInvalidConfig =
    QStringLiteral("com.tolvanevpn.Daemon.Error.InvalidConfiguration");
inline const QString kErrorInterfaceInUse =
    QStringLiteral("com.tolvanevpn.Daemon.Error.InterfaceInUse");
// Any other failure; the message starts with the tunnel component's code: "code: text".
inline const QString kErrorFailed = QStringLiteral("com.tolvanevpn.Daemon.Error.Failed");

// The code a client gives when there is no service to talk to.
inline const QString kServiceUnavailable = QStringLiteral("service_unavailable");

} // namespace tolvane::wg::daemon

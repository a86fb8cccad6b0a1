#pragma once

#include "core/models/models.h"
#include "state/container.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace tolvane {

class ApiClient;

// The devices of one account as the service listed them, and whose list it is.
struct AccountDevices {
    QString accountId; // the signed-in user when the list was asked for; empty when nobody was
    QList<DeviceInfo> devices;
};

// The "devices" member of a device-list answer: absent or null is an empty list, a value that is
// not a list fails with TypeError, elements that are not objects are skipped, order is kept.
QList<DeviceInfo> parseDeviceList(const QJsonObject& answer);

// The removal path of a device: its id percent-encoded as one path segment, so that an id
// holding '/', '?', '#' or '%' stays inside it. None for an id that no encoding keeps inside its
// segment ("", "." and "..": URLs keep dots unescaped and servers resolve them).
std::optional<QString> deviceRemovalPath(const QString& deviceId);

// Removes a device from the account. An id without a removal path fails with
// ApiException(0, "unknown_error") before anything is sent.
QCoro::Task<void> removeDevice(ApiClient& api, QString deviceId);

namespace devices_detail {
QCoro::Task<AccountDevices> fetchDevices(state::Ref& ref);
}

// The signed-in account's devices. Kept for the life of the process, fetched again when a screen
// invalidates it, and dropped when the account changes (sign-out, sign-in, deletion), so that
// one account never sees another's devices.
inline const state::FutureProvider<AccountDevices> devicesProvider{"devicesProvider",
                                                                   devices_detail::fetchDevices};

} // namespace tolvane

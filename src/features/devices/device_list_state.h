#pragma once

#include "app/qml/screen_state.h"
#include "core/models/models.h"

#include <QList>
#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <QVariantList>

namespace tolvane {

// The account's device list as both device screens show it: a spinner while it first loads,
// the failure with a retry, or the tiles (kept on screen while the list reloads). A list that
// belongs to another account is never shown: it counts as still loading.
class DeviceListState : public tolvane::ScreenState {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(Status status READ status NOTIFY changed)
    // One map per device, in the service's order: deviceId, icon, title, subtitle, current.
    Q_PROPERTY(QVariantList tiles READ tiles NOTIFY changed)

public:
    enum class Status { Loading, Failed, Ready };
    Q_ENUM(Status)

    // Works on the container the user interface is bound to.
    explicit DeviceListState(QObject* parent = nullptr);
    explicit DeviceListState(state::Container& container, QObject* parent = nullptr);

    Status status() const;
    // The devices shown; empty unless Ready.
    QList<DeviceInfo> devices() const;
    QVariantList tiles() const;

    // The retry button: fetches the list again.
    Q_INVOKABLE void retry();

private:
    state::Subscription m_devices;
};

} // namespace tolvane

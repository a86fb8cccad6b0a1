#include "device_list_state.h"

#include "device_tile.h"

#include "core/auth/auth_controller.h"
#include "core/auth/devices.h"

namespace tolvane {

DeviceListState::DeviceListState(QObject* parent)
    : DeviceListState(state::Container::scope(), parent) {}

DeviceListState::DeviceListState(state::Container& container, QObject* parent)
    : ScreenState(container, parent) {
    // Listening also asks for the list when nobody has yet.
    m_devices =
        container.listen(devicesProvider, [this](const auto&, const auto&) { Q_EMIT changed(); });
}

DeviceListState::Status DeviceListState::status() const {
    const state::AsyncValue<AccountDevices> value = container().read(devicesProvider);
    const AuthState auth = container().read(authControllerProvider);
    const AuthLoggedIn* in = loggedIn(auth);
    const QString account = in ? in->user.id() : QString();
    if (const AccountDevices* kept = value.valueOrNull(); kept && kept->accountId == account)
        return Status::Ready;
    return value.hasError() ? Status::Failed : Status::Loading;
}

QList<DeviceInfo> DeviceListState::devices() const {
    if (status() != Status::Ready)
        return {};
    return container().read(devicesProvider).valueOrNull()->devices;
}

QVariantList DeviceListState::tiles() const {
    QVariantList tiles;
    for (const DeviceInfo& device : devices())
        tiles.append(DeviceTileText::forView(device));
    return tiles;
}

void DeviceListState::retry() {
    container().invalidate(devicesProvider);
}

} // namespace tolvane

#include "device_list_state.h"

#include "device_tile.h"

#include "core/auth/auth_controller.h"
#include "core/auth/devices.h"

#include <QCoreApplication>
#include <QEvent>

namespace tolvane {

DeviceListState::DeviceListState(QObject* parent)
    : DeviceListState(state::Container::scope(), parent) {}

DeviceListState::DeviceListState(state::Container& container, QObject* parent)
    : QObject(parent)
    , m_container(container) {
    // Listening also asks for the list when nobody has yet.
    m_devices =
        m_container.listen(devicesProvider, [this](const auto&, const auto&) { Q_EMIT changed(); });
    QCoreApplication::instance()->installEventFilter(this);
}

DeviceListState::Status DeviceListState::status() const {
    const state::AsyncValue<AccountDevices> value = m_container.read(devicesProvider);
    const AuthState auth = m_container.read(authControllerProvider);
    const AuthLoggedIn* in = loggedIn(auth);
    const QString account = in ? in->user.id() : QString();
    if (const AccountDevices* kept = value.valueOrNull(); kept && kept->accountId == account)
        return Status::Ready;
    return value.hasError() ? Status::Failed : Status::Loading;
}

QList<DeviceInfo> DeviceListState::devices() const {
    if (status() != Status::Ready)
        return {};
    return m_container.read(devicesProvider).valueOrNull()->devices;
}

QVariantList DeviceListState::tiles() const {
    QVariantList tiles;
    for (const DeviceInfo& device : devices())
        tiles.append(DeviceTileText::forView(device));
    return tiles;
}

void DeviceListState::retry() {
    m_container.invalidate(devicesProvider);
}

bool DeviceListState::eventFilter(QObject* watched, QEvent* event) {
    if (watched == QCoreApplication::instance() &&
        (event->type() == QEvent::LocaleChange || event->type() == QEvent::LanguageChange))
        Q_EMIT changed();
    return QObject::eventFilter(watched, event);
}

} // namespace tolvane

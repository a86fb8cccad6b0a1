#include "devices_screen_state.h"

#include "app/router/router_provider.h"
#include "app/strings/strings.h"
#include "core/api/api_client.h"
#include "core/api/api_exception.h"
#include "core/auth/devices.h"
#include "state/detach.h"

#include "tolvane/platform/log.h"

#include <QPointer>

namespace tolvane {

DevicesScreenState::DevicesScreenState(QObject* parent)
    : DevicesScreenState(state::Container::scope(), parent) {}

DevicesScreenState::DevicesScreenState(state::Container& container, QObject* parent)
    : ScreenState(container, parent) {}

void DevicesScreenState::remove(const QString& deviceId) {
    detach("devices: remove", removeAndReload(deviceId));
}

void DevicesScreenState::back() {
    container().read(routerProvider).pop();
}

QCoro::Task<void> DevicesScreenState::removeAndReload(QString deviceId) {
    QPointer<DevicesScreenState> self(this);
    state::Container& container = this->container();
    try {
        co_await removeDevice(container.read(apiClientProvider), deviceId);
    } catch (const ApiException& e) {
        qCWarning(lcAuth()).noquote() << "device removal failed:" << e.toString();
        if (self)
            Q_EMIT message(Str::genericError());
        co_return;
    }
    container.invalidate(devicesProvider);
}

} // namespace tolvane

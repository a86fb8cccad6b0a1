#include "device_limit_screen_state.h"

#include "app/strings/sign_in_error.h"
#include "app/strings/strings.h"
#include "core/api/api_client.h"
#include "core/api/api_exception.h"
#include "core/auth/auth_controller.h"
#include "core/auth/devices.h"
#include "state/detach.h"

#include "tolvane/platform/log.h"

#include <QPointer>

#include <optional>

using namespace Qt::StringLiterals;

namespace tolvane {

DeviceLimitScreenState::DeviceLimitScreenState(QObject* parent)
    : DeviceLimitScreenState(state::Container::scope(), parent) {}

DeviceLimitScreenState::DeviceLimitScreenState(state::Container& container, QObject* parent)
    : ScreenState(container, parent) {}

void DeviceLimitScreenState::setBusy(bool busy) {
    if (busy == m_busy)
        return;
    m_busy = busy;
    Q_EMIT changed();
}

void DeviceLimitScreenState::tryAgain() {
    if (!m_busy)
        detach("device limit: attach", attachThisDevice());
}

void DeviceLimitScreenState::remove(const QString& deviceId) {
    if (!m_busy)
        detach("device limit: remove", removeAndReload(deviceId));
}

void DeviceLimitScreenState::signOut() {
    if (!m_busy)
        detach("device limit: sign-out", container().notifier(authControllerProvider).logout());
}

QCoro::Task<void> DeviceLimitScreenState::attachThisDevice() {
    setBusy(true);
    QPointer<DeviceLimitScreenState> self(this);
    state::Container& container = this->container();
    std::optional<QString> refusal;
    try {
        // A granted slot makes the gates leave this screen; nothing else happens here.
        co_await container.notifier(authControllerProvider).registerThisDevice();
    } catch (const ApiException& e) {
        qCWarning(lcAuth()).noquote() << "slot request refused:" << e.toString();
        container.invalidate(devicesProvider);
        refusal = e.error() == u"device_limit_reached"_s ? Str::deviceLimitStillFull()
                                                         : signInErrorMessage(e);
    } catch (...) {
        if (self)
            setBusy(false);
        throw;
    }
    if (!self)
        co_return;
    if (refusal)
        Q_EMIT message(*refusal);
    setBusy(false);
}

QCoro::Task<void> DeviceLimitScreenState::removeAndReload(QString deviceId) {
    setBusy(true);
    QPointer<DeviceLimitScreenState> self(this);
    state::Container& container = this->container();
    bool removed = false;
    try {
        co_await removeDevice(container.read(apiClientProvider), deviceId);
        removed = true;
    } catch (const ApiException& e) {
        qCWarning(lcAuth()).noquote() << "device removal failed:" << e.toString();
    } catch (...) {
        if (self)
            setBusy(false);
        throw;
    }
    if (removed) {
        container.invalidate(devicesProvider);
        // The freed slot is asked for at once.
        if (self)
            co_await attachThisDevice();
    } else if (self) {
        Q_EMIT message(Str::genericError());
    }
    if (self)
        setBusy(false);
}

} // namespace tolvane

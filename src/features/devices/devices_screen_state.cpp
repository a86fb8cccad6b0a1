#include "devices_screen_state.h"

#include "app/router/router_provider.h"
#include "app/state/detach.h"
#include "app/strings/strings.h"
#include "core/api/api_client.h"
#include "core/api/api_exception.h"
#include "core/auth/devices.h"

#include "tolvane/platform/log.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>

namespace tolvane {

DevicesScreenState::DevicesScreenState(QObject* parent)
    : DevicesScreenState(state::Container::scope(), parent) {}

DevicesScreenState::DevicesScreenState(state::Container& container, QObject* parent)
    : QObject(parent)
    , m_container(container) {
    QCoreApplication::instance()->installEventFilter(this);
}

bool DevicesScreenState::rightToLeft() const {
    Str::current(); // resolves the locale when nothing was read yet
    return Str::currentLocale().toQLocale().textDirection() == Qt::RightToLeft;
}

void DevicesScreenState::remove(const QString& deviceId) {
    detach("devices: remove", _remove(deviceId));
}

void DevicesScreenState::back() {
    m_container.read(routerProvider).pop();
}

QCoro::Task<void> DevicesScreenState::_remove(QString deviceId) {
    QPointer<DevicesScreenState> self(this);
    state::Container& container = m_container;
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

bool DevicesScreenState::eventFilter(QObject* watched, QEvent* event) {
    if (watched == QCoreApplication::instance() &&
        (event->type() == QEvent::LocaleChange || event->type() == QEvent::LanguageChange))
        Q_EMIT changed();
    return QObject::eventFilter(watched, event);
}

} // namespace tolvane

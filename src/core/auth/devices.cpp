#include "core/auth/devices.h"

#include "core/api/api_client.h"
#include "core/api/api_exception.h"
#include "core/auth/auth_controller.h"
#include "core/models/type_error.h"

#include "tolvane/platform/log.h"

#include <QJsonArray>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace tolvane {

namespace {

const QString kDevicesPath = u"/v1/me/devices"_s;

// Whose list a state would ask for: the signed-in user, or nobody.
QString accountIdOf(const AuthState& state) {
    const AuthLoggedIn* in = loggedIn(state);
    return in ? in->user.id() : QString();
}

} // namespace

QList<DeviceInfo> parseDeviceList(const QJsonObject& answer) {
    const QJsonValue devices = answer.value(u"devices"_s);
    if (devices.isUndefined() || devices.isNull())
        return {};
    if (!devices.isArray())
        throw TypeError("'devices' is not a list");
    QList<DeviceInfo> list;
    for (const QJsonValue& element : devices.toArray()) {
        if (element.isObject())
            list.append(DeviceInfo::fromJson(element.toObject()));
    }
    return list;
}

std::optional<QString> deviceRemovalPath(const QString& deviceId) {
    if (deviceId.isEmpty() || deviceId == u"."_s || deviceId == u".."_s)
        return std::nullopt;
    return kDevicesPath + u'/' + QString::fromLatin1(QUrl::toPercentEncoding(deviceId));
}

QCoro::Task<void> removeDevice(ApiClient& api, QString deviceId) {
    const std::optional<QString> path = deviceRemovalPath(deviceId);
    if (!path) {
        qCWarning(lcAuth()) << "device removal refused: the id cannot stand in a path";
        throw ApiException(0, u"unknown_error"_s);
    }
    co_await api.deleteJson(*path);
}

namespace devices_detail {

QCoro::Task<AccountDevices> fetchDevices(state::Ref& ref) {
    ref.listen(authControllerProvider, [&ref](const AuthState& before, const AuthState& after) {
        if (accountIdOf(before) != accountIdOf(after))
            ref.invalidateSelf();
    });
    const QString accountId = accountIdOf(ref.read(authControllerProvider));
    // Nobody signed in has no devices to ask for.
    if (accountId.isEmpty())
        co_return AccountDevices{};
    ApiClient& api = ref.read(apiClientProvider);
    const QJsonObject answer = co_await api.getJson(kDevicesPath);
    co_return AccountDevices{accountId, parseDeviceList(answer)};
}

} // namespace devices_detail

} // namespace tolvane

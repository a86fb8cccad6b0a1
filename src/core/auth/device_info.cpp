#include "core/auth/device_info.h"

#include "core/storage/secure_store.h"

#include <QHostInfo>
#include <QSysInfo>

using namespace Qt::StringLiterals;

namespace tolvane {

QString devicePlatform() {
#if defined(Q_OS_WIN)
    return u"windows"_s;
#elif defined(Q_OS_MACOS)
    return u"macos"_s;
#else
    return u"linux"_s;
#endif
}

QString deviceName() {
    QString name = QSysInfo::machineHostName();
    if (name.isEmpty())
        name = QHostInfo::localHostName();
    return name;
}

std::optional<QString> applicationVersion() {
    const QString version = QStringLiteral(TOLVANE_VERSION);
    if (version.isEmpty())
        return std::nullopt;
    return version;
}

QCoro::Task<QJsonObject> deviceDescription(SecureStore& store) {
    const std::optional<QString> version = applicationVersion();
    const std::optional<QString> deviceId = co_await store.deviceId();
    // QJsonObject orders its keys itself; the service reads members by name.
    QJsonObject device{{u"platform"_s, devicePlatform()}, {u"name"_s, deviceName()}};
    if (version)
        device.insert(u"appVersion"_s, *version);
    if (deviceId)
        device.insert(u"deviceId"_s, *deviceId);
    co_return device;
}

} // namespace tolvane

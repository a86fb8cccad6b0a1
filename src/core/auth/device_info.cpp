#include "core/auth/device_info.h"

#include "core/storage/secure_store.h"

#include "tolvane/platform/log.h"
#include "tolvane/platform/platform_error.h"
#include "tolvane/platform/registry.h"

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

QCoro::Task<std::optional<platform::PackageVersion>> packageVersion() {
    auto* facility = platform::PluginRegistry::global().get<platform::PackageInfo>(
        QString::fromLatin1(platform::facility::packageInfo));
    if (!facility) {
        qCWarning(lcAuth()) << "no package information facility";
        co_return std::nullopt;
    }
    try {
        platform::PackageVersion version = co_await facility->read();
        if (version.version.isEmpty())
            co_return std::nullopt;
        co_return version;
    } catch (const platform::PlatformError& e) {
        qCWarning(lcAuth()) << "package information unreadable:" << e.code();
    } catch (...) {
        qCWarning(lcAuth()) << "package information unreadable";
    }
    co_return std::nullopt;
}

QCoro::Task<QJsonObject> deviceDescription(SecureStore& store) {
    const std::optional<platform::PackageVersion> version = co_await packageVersion();
    const std::optional<QString> deviceId = co_await store.deviceId();
    // QJsonObject orders its keys itself; the service reads members by name.
    QJsonObject device{{u"platform"_s, devicePlatform()}, {u"name"_s, deviceName()}};
    if (version)
        device.insert(u"appVersion"_s, version->version);
    if (deviceId)
        device.insert(u"deviceId"_s, *deviceId);
    co_return device;
}

} // namespace tolvane

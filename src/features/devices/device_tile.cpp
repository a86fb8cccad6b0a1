#include "device_tile.h"

#include "app/strings/strings.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace tolvane {

QString DeviceTileText::icon(const QString& platform) {
    // Names of the icon font (Icons.qml).
    if (platform == u"ios"_s)
        return u"phone_iphone"_s;
    if (platform == u"android"_s)
        return u"phone_android"_s;
    if (platform == u"macos"_s)
        return u"laptop_mac"_s;
    if (platform == u"windows"_s)
        return u"laptop_windows"_s;
    return u"devices"_s;
}

QString DeviceTileText::title(const DeviceInfo& device) {
    return device.name().value_or(device.platform());
}

QString DeviceTileText::subtitle(const DeviceInfo& device) {
    QStringList parts;
    if (device.appVersion())
        parts << u"v"_s + *device.appVersion();
    parts << (device.lastSeenAt() ? Str::formatDeviceDate(*device.lastSeenAt()) : QString());
    return parts.join(u" · "_s);
}

QVariantMap DeviceTileText::forView(const DeviceInfo& device) {
    return {{u"deviceId"_s, device.id()},
            {u"icon"_s, icon(device.platform())},
            {u"title"_s, title(device)},
            {u"subtitle"_s, subtitle(device)},
            {u"current"_s, device.current()}};
}

} // namespace tolvane

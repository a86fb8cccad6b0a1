#pragma once

#include "core/models/models.h"

#include <QString>
#include <QVariantMap>

namespace tolvane {

// What a device's tile shows, computed from its record.
struct DeviceTileText {
    // Icon by platform: "ios", "android", "macos", "windows", anything else the generic one.
    static QString icon(const QString& platform);
    // The name, else the platform.
    static QString title(const DeviceInfo& device);
    // "v" + version (when there is one) and the last-seen time in the current locale, joined by
    // " · "; the last-seen part is empty when the time is unknown.
    static QString subtitle(const DeviceInfo& device);

    // The tile's values for the view: deviceId, icon, title, subtitle, current.
    static QVariantMap forView(const DeviceInfo& device);
};

} // namespace tolvane

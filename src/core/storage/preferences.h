#pragma once

#include <QSettings>

#include <memory>

namespace tolvane {

// The plain per-user preferences store (flags, the last location, the attribution flag).
// Named explicitly so it does not depend on the application object's names.
inline std::unique_ptr<QSettings> openPreferences() {
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QStringLiteral("TolvaneVPN"), QStringLiteral("tolvanevpn"));
}

} // namespace tolvane

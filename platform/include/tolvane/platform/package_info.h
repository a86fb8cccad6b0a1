#pragma once

#include "tolvane/platform/export.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

namespace tolvane::platform {

// The application's version name and build number ("1.0.3" and "2").
struct PackageVersion {
    QString version;
    QString buildNumber;
};

// The installed program's package information: on Linux what the build set, on Windows the
// executable's version block. Fails with PlatformError when it cannot be read.
class TOLVANE_PLATFORM_EXPORT PackageInfo : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QCoro::Task<PackageVersion> read() = 0;
};

} // namespace tolvane::platform

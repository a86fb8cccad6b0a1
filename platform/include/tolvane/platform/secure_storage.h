#pragma once

#include "tolvane/platform/export.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

namespace tolvane::platform {

// The operating system's protected per-user key/value storage.
// Every operation fails with PlatformError when the storage itself fails.
class TOLVANE_PLATFORM_EXPORT SecureStorage : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<void> write(QString key, QString value) = 0;
    virtual QCoro::Task<void> remove(QString key) = 0;
};

} // namespace tolvane::platform

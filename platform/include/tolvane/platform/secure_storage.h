#pragma once

#include "tolvane/platform/export.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

namespace tolvane::platform {

// The operating system's protected per-user key/value storage.
// Every operation fails with PlatformError when the storage itself fails. A storage that did not
// answer in time fails with `notAnsweringCode`, and keeps failing at once for the rest of the
// run: nothing is gained by asking it again.
class TOLVANE_PLATFORM_EXPORT SecureStorage : public QObject {
    Q_OBJECT
public:
    static constexpr const char* notAnsweringCode = "keychain_not_answering";

    using QObject::QObject;
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<void> write(QString key, QString value) = 0;
    virtual QCoro::Task<void> remove(QString key) = 0;
};

} // namespace tolvane::platform

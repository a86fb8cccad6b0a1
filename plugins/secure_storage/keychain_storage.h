#pragma once

#include "tolvane/platform/secure_storage.h"

#include <QtCore/qglobal.h>

#if defined(TOLVANE_SECURE_STORAGE_BUILD)
#define TOLVANE_SECURE_STORAGE_EXPORT Q_DECL_EXPORT
#else
#define TOLVANE_SECURE_STORAGE_EXPORT Q_DECL_IMPORT
#endif

namespace tolvane::plugins {

// Protected storage through QtKeychain, under one service name. Every keychain failure becomes
// a PlatformError; a missing entry reads as none and deletes as success.
class TOLVANE_SECURE_STORAGE_EXPORT KeychainStorage : public platform::SecureStorage {
    Q_OBJECT
public:
    explicit KeychainStorage(QString service, QObject* parent = nullptr);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

private:
    QString m_service;
};

} // namespace tolvane::plugins

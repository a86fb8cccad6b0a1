#pragma once

#include "tolvane/platform/secure_storage.h"

#include <QtCore/qglobal.h>

#include <chrono>

#if defined(TOLVANE_SECURE_STORAGE_BUILD)
#define TOLVANE_SECURE_STORAGE_EXPORT Q_DECL_EXPORT
#else
#define TOLVANE_SECURE_STORAGE_EXPORT Q_DECL_IMPORT
#endif

namespace tolvane::plugins {

struct KeychainOptions {
    // How long the keychain's service may stay silent on the first, cheap call of the run. It
    // bounds nothing else: a prompt (unlock, a new keyring's password) may take the user as long
    // as they like.
    static constexpr std::chrono::milliseconds kProbeTimeout{2000};

    std::chrono::milliseconds probeTimeout = kProbeTimeout;
};

// Protected storage through QtKeychain, under one service name. Every keychain failure becomes
// a PlatformError; a missing entry reads as none and deletes as success. Before its first job
// it checks once that the keychain's service answers at all; when it did not, every operation
// of the run fails at once with SecureStorage::notAnsweringCode.
class TOLVANE_SECURE_STORAGE_EXPORT KeychainStorage : public platform::SecureStorage {
    Q_OBJECT
public:
    explicit KeychainStorage(QString service, KeychainOptions options = {},
                             QObject* parent = nullptr);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

Q_SIGNALS:
    // The first operation of the run has learnt whether the service answers; the operations
    // that started meanwhile wait for this instead of asking again.
    void serviceChecked();

private:
    QCoro::Task<void> ensureAnswering();

    enum class Service { unchecked, checking, answering, silent };

    QString m_service;
    KeychainOptions m_options;
    Service m_state = Service::unchecked;
};

} // namespace tolvane::plugins

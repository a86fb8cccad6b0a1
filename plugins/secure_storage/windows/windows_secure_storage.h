#pragma once

#include "secret_store_core.h"

#include "tolvane/platform/secure_storage.h"

#include <memory>

namespace tolvane::plugins {

// The protected storage facility on Windows over its Win32 core (the Credential Manager, and
// DPAPI for what does not fit). Each refusal of the core becomes a PlatformError whose code
// says which part failed and whose message names the key and the system's error, never a value.
class WindowsSecureStorage : public platform::SecureStorage {
    Q_OBJECT
public:
    explicit WindowsSecureStorage(std::unique_ptr<windows::SecretStoreCore> core,
                                  QObject* parent = nullptr);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

private:
    std::unique_ptr<windows::SecretStoreCore> m_core;
};

} // namespace tolvane::plugins

#include "windows_secure_storage.h"

#include "tolvane/platform/platform_error.h"

using namespace Qt::StringLiterals;

namespace tolvane::plugins {

namespace {

QString codeFor(windows::SecretError error) {
    switch (error) {
    case windows::SecretError::none:
        break;
    case windows::SecretError::badKey:
        return u"secure_storage_bad_key"_s;
    case windows::SecretError::notText:
        return u"secure_storage_not_text"_s;
    case windows::SecretError::tooLargeForCredential:
        return u"credential_too_large"_s;
    case windows::SecretError::credentialStore:
        return u"credential_store_error"_s;
    case windows::SecretError::protect:
        return u"dpapi_protect_failed"_s;
    case windows::SecretError::unprotect:
        return u"dpapi_unprotect_failed"_s;
    case windows::SecretError::registry:
        return u"secure_storage_registry_error"_s;
    }
    return u"secure_storage_error"_s;
}

void check(const windows::SecretStatus& status, const char* operation, const QString& key) {
    if (status)
        return;
    QString message = QString::fromLatin1(operation) + u" \""_s + key + u'"';
    if (status.systemError != 0)
        message += u": system error %1"_s.arg(status.systemError);
    throw platform::PlatformError(codeFor(status.error), message);
}

} // namespace

WindowsSecureStorage::WindowsSecureStorage(std::unique_ptr<windows::SecretStoreCore> core,
                                           QObject* parent)
    : platform::SecureStorage(parent)
    , m_core(std::move(core)) {}

QCoro::Task<std::optional<QString>> WindowsSecureStorage::read(QString key) {
    std::optional<std::wstring> value;
    check(m_core->read(key.toStdWString(), value), "read", key);
    if (!value)
        co_return std::nullopt;
    co_return QString::fromStdWString(*value);
}

QCoro::Task<void> WindowsSecureStorage::write(QString key, QString value) {
    check(m_core->write(key.toStdWString(), value.toStdWString()), "write", key);
    co_return;
}

QCoro::Task<void> WindowsSecureStorage::remove(QString key) {
    check(m_core->remove(key.toStdWString()), "remove", key);
    co_return;
}

} // namespace tolvane::plugins

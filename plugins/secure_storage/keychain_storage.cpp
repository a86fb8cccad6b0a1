#include "keychain_storage.h"

#include "service_probe.h"
#include "tolvane/platform/platform_error.h"

#include <QCoro/QCoroSignal>
#include <qt6keychain/keychain.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace tolvane::plugins {

namespace {

QString codeFor(QKeychain::Error error) {
    switch (error) {
    case QKeychain::NoError:
        break;
    case QKeychain::EntryNotFound:
        return u"keychain_entry_not_found"_s;
    case QKeychain::CouldNotDeleteEntry:
        return u"keychain_could_not_delete_entry"_s;
    case QKeychain::AccessDeniedByUser:
        return u"keychain_access_denied_by_user"_s;
    case QKeychain::AccessDenied:
        return u"keychain_access_denied"_s;
    case QKeychain::NoBackendAvailable:
        return u"keychain_no_backend_available"_s;
    case QKeychain::NotImplemented:
        return u"keychain_not_implemented"_s;
    case QKeychain::OtherError:
        break;
    }
    return u"keychain_error"_s;
}

// Configures and runs one job to its end.
QCoro::Task<void> run(QKeychain::Job& job, const QString& key) {
    job.setAutoDelete(false);
    // Never read or write the plain-text settings store that QtKeychain keeps for old
    // installations; a missing backend must be a failure, not a silent downgrade.
    job.setInsecureFallback(false);
    job.setKey(key);
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &job, [&finished] { finished = true; });
    job.start();
    if (!finished) // some backends finish inside start()
        co_await qCoro(&job, &QKeychain::Job::finished);
}

[[noreturn]] void fail(const QKeychain::Job& job) {
    throw platform::PlatformError(codeFor(job.error()), job.errorString());
}

} // namespace

KeychainStorage::KeychainStorage(QString service, KeychainOptions options, QObject* parent)
    : SecureStorage(parent)
    , m_service(std::move(service))
    , m_options(options) {}

QCoro::Task<void> KeychainStorage::ensureAnswering() {
    if (m_state == Service::unchecked) {
        m_state = Service::checking;
        const bool answers = co_await keychainServiceAnswers(m_options.probeTimeout);
        m_state = answers ? Service::answering : Service::silent;
        Q_EMIT serviceChecked();
    } else if (m_state == Service::checking) {
        co_await qCoro(this, &KeychainStorage::serviceChecked);
    }
    if (m_state == Service::silent)
        throw platform::PlatformError(
            QString::fromLatin1(notAnsweringCode),
            u"no answer within %1 ms"_s.arg(m_options.probeTimeout.count()));
}

QCoro::Task<std::optional<QString>> KeychainStorage::read(QString key) {
    co_await ensureAnswering();
    const auto job = std::make_unique<QKeychain::ReadPasswordJob>(m_service);
    co_await run(*job, key);
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        fail(*job);
    co_return job->textData();
}

QCoro::Task<void> KeychainStorage::write(QString key, QString value) {
    co_await ensureAnswering();
    const auto job = std::make_unique<QKeychain::WritePasswordJob>(m_service);
    job->setTextData(value);
    co_await run(*job, key);
    if (job->error() != QKeychain::NoError)
        fail(*job);
}

QCoro::Task<void> KeychainStorage::remove(QString key) {
    co_await ensureAnswering();
    const auto job = std::make_unique<QKeychain::DeletePasswordJob>(m_service);
    co_await run(*job, key);
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        fail(*job);
}

} // namespace tolvane::plugins

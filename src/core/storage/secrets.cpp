#include "core/storage/secrets.h"

#include "core/storage/secrets_file.h"
#include "tolvane/platform/log.h"
#include "tolvane/platform/platform_error.h"
#include "tolvane/platform/registry.h"
#include "tolvane/platform/secure_storage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <chrono>
#include <exception>
#include <thread>
#include <utility>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#else
#include <QLockFile>

#include <memory>
#endif

using namespace Qt::StringLiterals;

namespace tolvane {

namespace {

// The file standing in for a failing keychain is the designed answer, so it is a warning once
// per run and a debug line after that.
void noteFileFallback(const std::exception_ptr& failure) {
    static bool warned = false;
    if (std::exchange(warned, true))
        qCDebug(lcStore()).noquote() << "protected storage failed, the owner-only file serves:"
                                     << describeException(failure);
    else
        qCWarning(lcStore()).noquote() << "protected storage failed, the owner-only file serves:"
                                       << describeException(failure);
}

constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions groupOrOther = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                  QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                  QFileDevice::WriteOther | QFileDevice::ExeOther;

platform::PlatformError fileError(const QString& what, const QString& path) {
    return platform::PlatformError(u"secrets_file_error"_s, what + u": "_s + path);
}

bool isOwnerOnly(const QString& path) {
#ifdef Q_OS_UNIX
    return !(QFileInfo(path).permissions() & groupOrOther);
#else
    // Elsewhere the permissions given at creation are mapped to an ACL by Qt.
    Q_UNUSED(path);
    return true;
#endif
}

// Creates the file holding "{}" with owner-only permissions from its first byte (O_CREAT|O_EXCL
// with mode 0600), so no other user can ever open it. False when that cannot be done; a file
// half made is removed.
bool createOwnerOnly(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, ownerOnly))
        return QFileInfo::exists(path); // made meanwhile by someone else: use it
    const bool written = file.write("{}") == 2 && file.flush();
    file.close();
    if (!written || !isOwnerOnly(path)) {
        QFile::remove(path);
        return false;
    }
    return true;
}

// How long a change of the file waits for another process that is changing it.
constexpr std::chrono::milliseconds kFileLockWait = std::chrono::seconds(3);
constexpr std::chrono::milliseconds kFileLockRetry{5};

// Held around every read-change-replace of the file, so that two processes (the window and the
// command line) never replace each other's changes. The lock is taken on a file of its own
// beside it, which the rename of a replace leaves alone; the system drops it when its holder
// ends, however it ends.
class FileLock {
public:
    explicit FileLock(const QString& path) {
#ifdef Q_OS_UNIX
        const QByteArray lockPath = QFile::encodeName(path + u".lock"_s);
        m_fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_fd < 0)
            throw fileError(u"cannot open the lock"_s, path);
        const auto deadline = std::chrono::steady_clock::now() + kFileLockWait;
        while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) ||
                std::chrono::steady_clock::now() >= deadline) {
                ::close(m_fd);
                throw fileError(u"locked by another process"_s, path);
            }
            std::this_thread::sleep_for(kFileLockRetry);
        }
#else
        m_lock = std::make_unique<QLockFile>(path + u".lock"_s);
        if (!m_lock->tryLock(int(kFileLockWait.count())))
            throw fileError(u"locked by another process"_s, path);
#endif
    }
    ~FileLock() {
#ifdef Q_OS_UNIX
        ::close(m_fd); // drops the lock
#endif
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
#ifdef Q_OS_UNIX
    int m_fd = -1;
#else
    std::unique_ptr<QLockFile> m_lock;
#endif
};

} // namespace

platform::SecureStorage* Secrets::storage() {
    return platform::PluginRegistry::global().get<platform::SecureStorage>(
        QString::fromLatin1(platform::facility::secureStorage));
}

std::optional<QString> Secrets::fileFor() {
    const QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty())
        return std::nullopt;
    QString dataDir = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataDir.isEmpty())
        dataDir = home + u"/.local/share"_s;
    return dataDir + u'/' + QString::fromLatin1(appId) + u"/secrets.json"_s;
}

std::optional<QString> Secrets::ownerOnlyFile() {
    const std::optional<QString> path = fileFor();
    if (!path)
        return std::nullopt;
    if (!QFileInfo::exists(*path)) {
        const QString dir = QFileInfo(*path).absolutePath();
        if (!QDir().mkpath(dir) || !createOwnerOnly(*path))
            return std::nullopt; // no entry is ever written to a file others can read
    }
    return path;
}

std::optional<QString> Secrets::fallback() {
    return m_storageSilent ? ownerOnlyFile() : std::nullopt;
}

std::optional<QString> Secrets::switchToFile(const platform::PlatformError& failure) {
    const std::optional<QString> path = ownerOnlyFile();
    if (path && !m_storageSilent &&
        failure.code() == QLatin1String(platform::SecureStorage::notAnsweringCode)) {
        m_storageSilent = true;
        qCWarning(lcStore()).noquote()
            << u"The keychain did not answer; the owner-only file %1 holds the secrets for the "
               u"rest of this run (%2)"_s.arg(*path, failure.message());
    }
    return path;
}

void Secrets::dropFromFile(const QString& key) {
    const std::optional<QString> path = fileFor();
    if (!path || !QFileInfo(*path).isFile())
        return;
    try {
        const FileLock lock(*path);
        QJsonObject object = load(*path);
        if (!object.contains(key))
            return;
        object.remove(key);
        store(*path, object);
    } catch (const platform::PlatformError& e) {
        // The keychain's copy is gone; the caller's work (a sign-out) goes on regardless.
        qCWarning(lcStore()).noquote()
            << u"Could not remove %1 from the fallback file: %2"_s.arg(key, e.message());
    }
}

QJsonObject Secrets::load(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return secrets_file::parse(file.readAll());
}

// Replaces the whole file atomically: a crash or a full disk leaves either the old or the new
// content, never a mix. The temporary file copies the target's owner-only mode from creation.
void Secrets::store(const QString& path, const QJsonObject& object) {
    const QFileInfo info(path);
    if (info.exists() && !info.isFile())
        throw fileError(u"not a file"_s, path);
    if (!info.exists()) {
        if (!createOwnerOnly(path))
            throw fileError(u"cannot create"_s, path);
    } else if (!isOwnerOnly(path) && !QFile::setPermissions(path, ownerOnly)) {
        throw fileError(u"cannot restrict"_s, path);
    }

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw fileError(u"cannot open"_s, path);
    const QByteArray data = secrets_file::encode(object);
    if (file.write(data) != data.size() || !file.flush())
        throw fileError(u"cannot write"_s, path);
    if (m_beforeReplace)
        m_beforeReplace(path); // a throw discards the temporary file and keeps the old one
    if (!file.commit())        // syncs to disk, then renames over the old file
        throw fileError(u"cannot replace"_s, path);
}

QCoro::Task<std::optional<QString>> Secrets::read(QString key) {
    std::optional<QString> file = fallback();
    if (!file) {
        std::exception_ptr failure;
        try {
            platform::SecureStorage* s = storage();
            if (!s)
                throw platform::PlatformError(u"no_secure_storage"_s);
            co_return co_await s->read(key);
        } catch (const platform::PlatformError& e) {
            failure = std::current_exception();
            file = switchToFile(e);
        }
        if (!file)
            std::rethrow_exception(failure);
        noteFileFallback(failure);
    }
    co_return secrets_file::value(load(*file), key);
}

QCoro::Task<void> Secrets::write(QString key, std::optional<QString> value) {
    std::optional<QString> file = fallback();
    if (!file) {
        std::exception_ptr failure;
        try {
            platform::SecureStorage* s = storage();
            if (!s)
                throw platform::PlatformError(u"no_secure_storage"_s);
            if (value)
                co_await s->write(key, *value);
            else
                co_await s->remove(key);
        } catch (const platform::PlatformError& e) {
            failure = std::current_exception();
            file = switchToFile(e);
        }
        if (!failure) {
            if (!value)
                dropFromFile(key);
            co_return;
        }
        if (!file)
            std::rethrow_exception(failure);
        noteFileFallback(failure);
    }
    // Load, change and store without yielding, so no other operation of this process
    // interleaves, and under the lock, so no other process's does.
    const FileLock lock(*file);
    store(*file, secrets_file::with(load(*file), key, value));
}

QCoro::Task<void> Secrets::remove(QString key) {
    co_await write(std::move(key), std::nullopt);
}

} // namespace tolvane

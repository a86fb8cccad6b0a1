#include "lab_state.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace tolvane::lab {

namespace {

const QString kOwner = u"OWNER"_s;
const QString kPrefix = u"PREFIX"_s;
const QString kNamespace = u"NAMESPACE"_s;
const QString kUser = u"LAB_USER"_s;

QByteArray lockPath(const QString& stateDir) {
    return QFile::encodeName(stateDir + u"/lab.lock"_s);
}

flock wholeFile(short type) {
    flock lock{};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return lock;
}

} // namespace

QString defaultStateDir() {
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + u"/.local/state"_s;
    return base + u"/tolvane-lab"_s;
}

QString recordPath(const QString& stateDir) {
    return stateDir + u"/lab.env"_s;
}

QString clientHome(const QString& stateDir, qint64 owner) {
    return stateDir + u"/client-"_s + QString::number(owner);
}

LabLock::~LabLock() {
    if (m_fd >= 0)
        ::close(m_fd);
}

bool LabLock::acquire(const QString& stateDir) {
    if (m_fd < 0)
        m_fd = ::open(lockPath(stateDir).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    flock lock = wholeFile(F_WRLCK);
    return m_fd >= 0 && ::fcntl(m_fd, F_SETLK, &lock) == 0;
}

std::optional<qint64> lockHolder(const QString& stateDir) {
    const int fd = ::open(lockPath(stateDir).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    flock lock = wholeFile(F_WRLCK);
    const bool asked = ::fcntl(fd, F_GETLK, &lock) == 0;
    ::close(fd);
    if (!asked || lock.l_type == F_UNLCK || lock.l_pid <= 0)
        return std::nullopt;
    return qint64(lock.l_pid);
}

bool processAlive(qint64 pid) {
    if (pid <= 0)
        return false;
    // A zombie counts as gone: it only waits for its parent to collect it.
    QFile stat(u"/proc/"_s + QString::number(pid) + u"/stat"_s);
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close < 0 || text.mid(close + 2, 1) != "Z";
}

bool writeRecord(const QString& stateDir, const LabRecord& record, QString& error) {
    QSaveFile file(recordPath(stateDir));
    if (!file.open(QIODevice::WriteOnly)) {
        error = file.errorString();
        return false;
    }
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    QByteArray text = kOwner.toUtf8() + '=' + QByteArray::number(record.owner) + '\n' +
                      kPrefix.toUtf8() + '=' + record.prefix.toUtf8() + '\n' + kNamespace.toUtf8() +
                      '=' + record.clientNamespace.toUtf8() + '\n' + kUser.toUtf8() + '=' +
                      record.user.toUtf8() + '\n';
    for (auto it = record.env.cbegin(); it != record.env.cend(); ++it)
        text += it.key().toUtf8() + '=' + it.value().toUtf8() + '\n';
    file.write(text);
    if (!file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
}

std::optional<LabRecord> readRecord(const QString& stateDir, QString& error) {
    const QByteArray path = QFile::encodeName(recordPath(stateDir));
    struct stat info {};
    if (::stat(path.constData(), &info) != 0)
        return std::nullopt;
    // Its values choose the namespace and the trusted CA of what `exec` runs as root.
    if (info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        error = u"%1 belongs to someone else or others may write it"_s.arg(recordPath(stateDir));
        return std::nullopt;
    }
    QFile file(recordPath(stateDir));
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return std::nullopt;
    }
    LabRecord record;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0)
            continue;
        const QString key = QString::fromUtf8(line.left(eq));
        const QString value = QString::fromUtf8(line.mid(eq + 1));
        if (key == kOwner)
            record.owner = value.toLongLong();
        else if (key == kPrefix)
            record.prefix = value;
        else if (key == kNamespace)
            record.clientNamespace = value;
        else if (key == kUser)
            record.user = value;
        else
            record.env.insert(key, value);
    }
    if (record.owner <= 0 || record.clientNamespace.isEmpty()) {
        error = recordPath(stateDir) + u" is incomplete"_s;
        return std::nullopt;
    }
    return record;
}

std::optional<LabRecord> runningLab(const QString& stateDir) {
    const std::optional<qint64> holder = lockHolder(stateDir);
    if (!holder)
        return std::nullopt;
    QString error;
    std::optional<LabRecord> record = readRecord(stateDir, error);
    // A record another run left is not the running lab's.
    if (!record || record->owner != *holder)
        return std::nullopt;
    return record;
}

void removeDeadRuns(const QString& stateDir, qint64 running) {
    static const QRegularExpression home(u"^client-(\\d+)$"_s);
    const QDir dir(stateDir);
    const QStringList homes = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : homes) {
        const auto match = home.match(name);
        if (match.hasMatch() && (running <= 0 || match.captured(1).toLongLong() != running))
            QDir(dir.filePath(name)).removeRecursively();
    }
    QString error;
    const std::optional<LabRecord> record = readRecord(stateDir, error);
    if (record && (running <= 0 || record->owner != running))
        QFile::remove(recordPath(stateDir));
}

} // namespace tolvane::lab

#include "system_tools.h"

#include "wg_config.h"

#include <QCoroProcess>
#include <QCoroSignal>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QHostInfo>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tolvane::wg {

namespace {

// Carries a host lookup's answer to a coroutine waiting on its own (public) signal.
class HostLookup : public QObject {
    Q_OBJECT
public:
    std::optional<QHostInfo> answer;
Q_SIGNALS:
    void finished();
};

} // namespace

QString findProgram(const QString& name) {
    QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(
            name, {u"/usr/sbin"_s, u"/sbin"_s, u"/usr/bin"_s, u"/bin"_s});
    return path;
}

QString outputTail(const QByteArray& output) {
    QStringList kept;
    for (const QByteArray& raw : output.split('\n')) {
        QString line;
        for (const char c : raw) {
            if (c >= 0x20 && c < 0x7F)
                line += QLatin1Char(c);
        }
        line = line.trimmed();
        if (!line.isEmpty())
            kept << line;
    }
    while (kept.size() > 2)
        kept.removeFirst();
    return kept.join(u"; "_s).left(300);
}

QCoro::Task<ProcessResult> runProgram(QString program, QStringList arguments, bool newSession,
                                      std::chrono::milliseconds timeout, QByteArray input) {
    ProcessResult result;
    if (program.isEmpty())
        co_return result;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (input.isEmpty())
        process.setStandardInputFile(QProcess::nullDevice());
    if (newSession) {
        // Its own session, so the daemon it leaves behind is not tied to our terminal.
        process.setChildProcessModifier([] { ::setsid(); });
        auto environment = QProcessEnvironment::systemEnvironment();
        const QStringList daemonVariables{u"LOG_LEVEL"_s, u"WG_PROCESS_FOREGROUND"_s,
                                          u"WG_TUN_FD"_s, u"WG_UAPI_FD"_s};
        for (const QString& name : daemonVariables)
            environment.remove(name);
        process.setProcessEnvironment(environment);
    }
    process.start(program, arguments);
    if (!co_await qCoro(process).waitForStarted(timeout))
        co_return result;
    if (!input.isEmpty()) {
        process.write(input);
        process.closeWriteChannel();
    }
    if (!co_await qCoro(process).waitForFinished(timeout)) {
        process.kill();
        co_await qCoro(process).waitForFinished(1s);
        co_return result;
    }
    result.ran = process.exitStatus() == QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.output = process.readAll();
    co_return result;
}

std::optional<qint64> spawnDaemon(const QString& program, const QStringList& arguments) {
    std::vector<QByteArray> argumentBytes{QFile::encodeName(program)};
    for (const QString& argument : arguments)
        argumentBytes.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& bytes : argumentBytes)
        argv.push_back(bytes.data());
    argv.push_back(nullptr);
    auto environment = QProcessEnvironment::systemEnvironment();
    for (const QString& name :
         {u"LOG_LEVEL"_s, u"WG_PROCESS_FOREGROUND"_s, u"WG_TUN_FD"_s, u"WG_UAPI_FD"_s})
        environment.remove(name);
    std::vector<QByteArray> environmentBytes;
    for (const QString& entry : environment.toStringList())
        environmentBytes.push_back(entry.toLocal8Bit());
    std::vector<char*> envp;
    for (QByteArray& bytes : environmentBytes)
        envp.push_back(bytes.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&files);
    posix_spawnattr_init(&attributes);
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        posix_spawn_file_actions_addopen(&files, fd, "/dev/null",
                                         fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&files, STDERR_FILENO + 1);
    // A session of its own: nothing ties it to our terminal; the default signal handling.
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    pid_t pid = 0;
    const int failed =
        posix_spawn(&pid, argv.front(), &files, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
    if (failed != 0 || pid <= 0)
        return std::nullopt;
    return qint64(pid);
}

bool processEnded(qint64 pid) {
    // Our own child is reaped here; another process is looked up.
    const pid_t reaped = ::waitpid(pid_t(pid), nullptr, WNOHANG);
    if (reaped == pid_t(pid))
        return true;
    if (reaped == 0)
        return false;
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    // "pid (name) state ...": the state follows the last ')'.
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close < 0 || close + 2 >= line.size() || line.at(close + 2) == 'Z' ||
           line.at(close + 2) == 'X';
}

bool socketListening(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    if (name.size() >= qsizetype(sizeof(address.sun_path)))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool listening =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return listening;
}

bool mentionsPermission(const QByteArray& output) {
    const QByteArray lower = output.toLower();
    return lower.contains("operation not permitted") || lower.contains("permission denied");
}

QCoro::Task<std::optional<QString>> resolveHost(QString host) {
    if (canonicalAddress(host))
        co_return host;
    HostLookup lookup;
    QHostInfo::lookupHost(host, &lookup, [&lookup](const QHostInfo& info) {
        lookup.answer = info;
        Q_EMIT lookup.finished();
    });
    if (!lookup.answer)
        co_await qCoro(&lookup, &HostLookup::finished, 10s);
    const std::optional<QHostInfo>& answer = lookup.answer;
    if (!answer || answer->error() != QHostInfo::NoError)
        co_return std::nullopt;
    const auto addresses = answer->addresses();
    // Prefer IPv4, which every network here can reach.
    for (const QHostAddress& address : addresses) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            co_return address.toString();
    }
    for (const QHostAddress& address : addresses) {
        if (address.protocol() == QAbstractSocket::IPv6Protocol && address.scopeId().isEmpty())
            co_return address.toString();
    }
    co_return std::nullopt;
}

bool writeInPlace(const QString& path, const QByteArray& content) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(content) == content.size() && file.flush();
}

bool usesResolved(const QString& resolvConf) {
    const QString target = QFileInfo(resolvConf).symLinkTarget();
    return target.startsWith(u"/run/systemd/resolve/"_s) &&
           QFileInfo::exists(u"/run/systemd/resolve/io.systemd.Resolve"_s) &&
           !findProgram(u"resolvectl"_s).isEmpty();
}

} // namespace tolvane::wg

#include "system_tools.moc"

// tolvane-lab: a private network lab where the client connects for real without touching the
// machine's own network (root only).
//
//   tolvane-lab [OPTIONS] up [--user NAME]        build the lab, keep it until SIGTERM, SIGINT
//                                                 or SIGHUP, then remove it; with --user, also
//                                                 the tunnel service (tolvanevpn-daemon) on a
//                                                 private system bus with polkitd, where NAME
//                                                 may connect and disconnect
//   tolvane-lab [OPTIONS] down                    stop a running lab, remove dead ones' leftovers
//   tolvane-lab [OPTIONS] status                  the running lab's process id (exit 0), or
//                                                 nothing (1: none, 3: still coming up)
//   tolvane-lab [OPTIONS] exec [--as NAME] [--] PROGRAM ARGS
//                                                 run PROGRAM in the lab's client namespace with
//                                                 what the client needs in its environment; as
//                                                 NAME (the lab's --user), with that user's
//                                                 home, session bus and display
// OPTIONS: --state-dir DIR (default $XDG_STATE_HOME/tolvane-lab), --prefix P (2 or 3 letters of
// the namespace and interface names, default tvl).
#include "lab_session.h"
#include "lab_state.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QThread>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace tolvane::lab;

namespace {

int g_signalPipe[2] = {-1, -1};

void complain(const QString& text) {
    std::fprintf(stderr, "tolvane-lab: %s\n", qPrintable(text));
}

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

// SIGTERM always; SIGINT and SIGHUP unless they were ignored when we started, as for a lab in
// the background of a script, which ends it itself once its window has gone.
void catchStopSignals() {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction old {};
        ::sigaction(signal, nullptr, &old);
        if (signal != SIGTERM && old.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = onSignal;
        ::sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
}

int up(const QString& stateDir, const QString& prefix, const QString& user) {
    if (!QDir().mkpath(stateDir)) {
        complain(u"cannot create "_s + stateDir);
        return 1;
    }
    // Held until this process ends, however it ends.
    static LabLock lock;
    if (!lock.acquire(stateDir)) {
        complain(u"a lab is already running (process %1); `tolvane-lab down` stops it"_s.arg(
            lockHolder(stateDir).value_or(0)));
        return 1;
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) {
        complain(u"socketpair: "_s + QString::fromLocal8Bit(std::strerror(errno)));
        return 1;
    }
    catchStopSignals();
    LabSession lab(stateDir, prefix, user);
    QSocketNotifier stopRequest(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopRequest, &QSocketNotifier::activated, &lab,
                     [] { QCoreApplication::exit(0); });
    QObject::connect(&lab, &LabSession::serviceEnded, &lab, [] {
        complain(u"the development service ended"_s);
        QCoreApplication::exit(1);
    });
    if (const QString failure = lab.start(); !failure.isEmpty()) {
        complain(failure);
        lab.stop();
        return 1;
    }
    const int status = QCoreApplication::exec();
    lab.stop();
    std::puts("lab: removed");
    return status;
}

int down(const QString& stateDir, const QString& prefix) {
    // Only the holder of the lab's lock is signalled: a process id in a file proves nothing.
    if (const std::optional<qint64> holder = lockHolder(stateDir)) {
        ::kill(pid_t(*holder), SIGTERM);
        QElapsedTimer clock;
        clock.start();
        while (lockHolder(stateDir) && clock.elapsed() < 20000)
            QThread::msleep(50);
        if (lockHolder(stateDir)) {
            complain(u"the lab (process %1) did not stop"_s.arg(*holder));
            return 1;
        }
    }
    tolvane::test::NetnsLab::removeLeftovers(prefix);
    removeDeadRuns(stateDir, 0);
    LabSession::removeDeadShares(prefix);
    return 0;
}

// The X authority of the person who started us, for a window whose HOME is the lab's.
QString xAuthority() {
    if (qEnvironmentVariableIsSet("XAUTHORITY"))
        return qEnvironmentVariable("XAUTHORITY");
    QStringList homes{QDir::homePath()};
    if (const QByteArray user = qgetenv("SUDO_USER"); !user.isEmpty()) {
        if (const passwd* entry = ::getpwnam(user.constData()))
            homes << QString::fromLocal8Bit(entry->pw_dir);
    }
    for (const QString& home : homes) {
        if (QFileInfo::exists(home + u"/.Xauthority"_s))
            return home + u"/.Xauthority"_s;
    }
    return {};
}

int status(const QString& stateDir) {
    if (const auto running = runningLab(stateDir)) {
        std::printf("%lld\n", static_cast<long long>(running->owner));
        return 0;
    }
    return lockHolder(stateDir) ? 3 : 1;
}

// The environment of `user`'s own session: home, runtime folder, session bus (keychain and
// tray), X authority; the display stays as it was given to us.
bool becomeUsersSession(const QString& user, const QString& spareHome, QStringList& prefix) {
    const passwd* entry = ::getpwnam(user.toLocal8Bit().constData());
    if (!entry || entry->pw_uid == 0) {
        complain(u"no such unprivileged user: "_s + user);
        return false;
    }
    // A system account's home (nobody's /nonexistent) is no place for settings: the lab's.
    struct stat info {};
    const bool ownHome =
        ::stat(entry->pw_dir, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == entry->pw_uid;
    const QString home = ownHome ? QString::fromLocal8Bit(entry->pw_dir) : spareHome;
    const QString runtime = u"/run/user/%1"_s.arg(entry->pw_uid);
    qputenv("HOME", QFile::encodeName(home));
    qputenv("USER", user.toLocal8Bit());
    qputenv("LOGNAME", user.toLocal8Bit());
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME",
                             "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"})
        qunsetenv(name);
    if (QFileInfo(runtime).isDir()) {
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        if (QFileInfo::exists(runtime + u"/bus"_s))
            qputenv("DBUS_SESSION_BUS_ADDRESS",
                    QFile::encodeName(u"unix:path="_s + runtime + u"/bus"_s));
    }
    if (QFileInfo::exists(home + u"/.Xauthority"_s) && !qEnvironmentVariableIsSet("XAUTHORITY"))
        qputenv("XAUTHORITY", QFile::encodeName(home + u"/.Xauthority"_s));
    prefix = {tolvane::test::findTool(u"setpriv"_s), u"--reuid=%1"_s.arg(entry->pw_uid),
              u"--regid=%1"_s.arg(entry->pw_gid), u"--init-groups"_s, u"--"_s};
    return true;
}

int runInLab(const LabRecord& record, const QStringList& command);

int exec(const QString& stateDir, const QString& user, const QStringList& command) {
    QString error;
    const std::optional<LabRecord> record = runningLab(stateDir);
    if (!record) {
        readRecord(stateDir, error);
        complain(error.isEmpty() ? u"no lab is running; start one with `tolvane-lab up`"_s : error);
        return 1;
    }
    if (user != record->user) {
        complain(
            record->user.isEmpty()
                ? u"this lab runs its clients as root; start it with --user to run one as "
                  u"a user"_s
                : u"this lab lets %1 connect; run its clients with --as %1"_s.arg(record->user));
        return 1;
    }
    QStringList asUser;
    if (!user.isEmpty()) {
        for (auto it = record->env.cbegin(); it != record->env.cend(); ++it) {
            if (it.key() != u"HOME"_s && it.key() != u"LAB_USER_HOME"_s)
                qputenv(it.key().toUtf8().constData(), it.value().toUtf8());
        }
        if (!becomeUsersSession(user, record->env.value(u"LAB_USER_HOME"_s), asUser))
            return 1;
        return runInLab(*record, asUser + command);
    }
    const QString authority = xAuthority();
    if (!authority.isEmpty())
        qputenv("XAUTHORITY", QFile::encodeName(authority));
    for (auto it = record->env.cbegin(); it != record->env.cend(); ++it)
        qputenv(it.key().toUtf8().constData(), it.value().toUtf8());
    const QString home = record->env.value(u"HOME"_s);
    qputenv("XDG_DATA_HOME", QFile::encodeName(home + u"/data"_s));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + u"/config"_s));
    qputenv("XDG_STATE_HOME", QFile::encodeName(home + u"/state"_s));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home + u"/cache"_s));
    // Root reaches no desktop keychain: the protected store keeps its owner-only file there.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");

    return runInLab(*record, command);
}

int runInLab(const LabRecord& record, const QStringList& command) {
    const QString ip = tolvane::test::findTool(u"ip"_s);
    std::vector<QByteArray> storage{QFile::encodeName(ip), "netns", "exec",
                                    record.clientNamespace.toUtf8()};
    for (const QString& part : command)
        storage.push_back(QFile::encodeName(part));
    std::vector<char*> argv;
    for (QByteArray& part : storage)
        argv.push_back(part.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    complain(u"cannot run ip: "_s + QString::fromLocal8Bit(std::strerror(errno)));
    return 1;
}

int usage() {
    complain(u"usage: tolvane-lab [--state-dir DIR] [--prefix P] up [--user NAME] | down | "
             u"status | exec [--as NAME] [--] PROGRAM [ARGS...]"_s);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);
    QString stateDir = defaultStateDir();
    QString prefix = u"tvl"_s;
    while (args.size() >= 2 && args.first().startsWith(u"--"_s)) {
        const QString option = args.takeFirst();
        if (option == u"--state-dir"_s)
            stateDir = QDir(args.takeFirst()).absolutePath();
        else if (option == u"--prefix"_s)
            prefix = args.takeFirst();
        else
            return usage();
    }
    static const QRegularExpression prefixForm(u"^[a-z]{2,3}$"_s);
    if (args.isEmpty() || !prefixForm.match(prefix).hasMatch())
        return usage();
    if (::geteuid() != 0) {
        complain(u"needs root: it creates network namespaces and a WireGuard tunnel in them"_s);
        return 1;
    }
    const QString command = args.takeFirst();
    QString user;
    const QString userOption = command == u"up"_s ? u"--user"_s : u"--as"_s;
    if (args.size() >= 2 && args.first() == userOption) {
        args.removeFirst();
        user = args.takeFirst();
    }
    if (command == u"up"_s && args.isEmpty())
        return up(stateDir, prefix, user);
    if (command == u"down"_s && args.isEmpty() && user.isEmpty())
        return down(stateDir, prefix);
    if (command == u"status"_s && args.isEmpty() && user.isEmpty())
        return status(stateDir);
    if (command == u"exec"_s) {
        if (!args.isEmpty() && args.first() == u"--"_s)
            args.removeFirst();
        return args.isEmpty() ? usage() : exec(stateDir, user, args);
    }
    return usage();
}

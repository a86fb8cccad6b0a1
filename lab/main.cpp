// tolvane-lab: a private network lab where the client connects for real without touching the
// machine's own network (root only).
//
//   tolvane-lab [OPTIONS] up                      build the lab, keep it until SIGTERM, SIGINT
//                                                 or SIGHUP, then remove it
//   tolvane-lab [OPTIONS] down                    stop a running lab, remove dead ones' leftovers
//   tolvane-lab [OPTIONS] exec [--] PROGRAM ARGS  run PROGRAM in the lab's client namespace with
//                                                 what the client needs in its environment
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

int up(const QString& stateDir, const QString& prefix) {
    if (const auto running = runningLab(stateDir)) {
        complain(u"a lab is already running (process %1); `tolvane-lab down` stops it"_s.arg(
            running->owner));
        return 1;
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) {
        complain(u"socketpair: "_s + QString::fromLocal8Bit(std::strerror(errno)));
        return 1;
    }
    catchStopSignals();
    LabSession lab(stateDir, prefix);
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
    if (const auto running = runningLab(stateDir)) {
        ::kill(pid_t(running->owner), SIGTERM);
        QElapsedTimer clock;
        clock.start();
        while (processAlive(running->owner) && clock.elapsed() < 20000)
            QThread::msleep(50);
        if (processAlive(running->owner)) {
            complain(u"the lab (process %1) did not stop"_s.arg(running->owner));
            return 1;
        }
    }
    tolvane::test::NetnsLab::removeLeftovers(prefix);
    removeDeadRuns(stateDir);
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

int exec(const QString& stateDir, const QStringList& command) {
    QString error;
    const std::optional<LabRecord> record = readRecord(stateDir, error);
    if (!record || !processAlive(record->owner)) {
        complain(error.isEmpty() ? u"no lab is running; start one with `tolvane-lab up`"_s : error);
        return 1;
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

    const QString ip = tolvane::test::findTool(u"ip"_s);
    std::vector<QByteArray> storage{QFile::encodeName(ip), "netns", "exec",
                                    record->clientNamespace.toUtf8()};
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
    complain(u"usage: tolvane-lab [--state-dir DIR] [--prefix P] up | down | "
             u"exec [--] PROGRAM [ARGS...]"_s);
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
    if (command == u"up"_s && args.isEmpty())
        return up(stateDir, prefix);
    if (command == u"down"_s && args.isEmpty())
        return down(stateDir, prefix);
    if (command == u"exec"_s) {
        if (!args.isEmpty() && args.first() == u"--"_s)
            args.removeFirst();
        return args.isEmpty() ? usage() : exec(stateDir, args);
    }
    return usage();
}

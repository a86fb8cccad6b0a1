// Cold start of the client against the smallest Qt Quick window in the same style, alternating:
// wall time from spawning the process to its first drawn frame, and its resident memory a second
// after that frame. Both report the frame with a "first-frame" line on stdout when
// TOLVANE_REPORT_FIRST_FRAME=1. Without a DISPLAY it runs its own Xvfb.
//
// Then the idle cost: each program once, its window closed into hiding (the client to its tray,
// hosted here on a session bus of the bench's own; the minimal window with --hide-on-close), and
// its CPU time and wake-ups (context switches of all its threads) over --idle seconds hidden.
//
//   build/<dir>/bench/start_bench [--runs N] [--idle SECONDS]

#include "support/private_bus.h"
#include "support/status_notifier_host.h"
#include "support/x_client.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr int firstFrameTimeoutMs = 30'000;
constexpr int settleMs = 1'000; // from the first frame to the memory reading
constexpr int xvfbReadyTimeoutMs = 10'000;
constexpr double startTarget = 1.05;
constexpr double memoryTarget = 1.15;
constexpr double idleTarget = 1.2;
constexpr int hiddenTimeoutMs = 10'000;
constexpr int idleSettleMs = 2'000; // after start-up and after hiding, before measuring

// Nothing the client tries to reach may leave the machine: port 9 on loopback has no listener.
constexpr QStringView unreachableService = u"https://127.0.0.1:9";

// The processes this bench started, so that a signal still ends them (by pid) on the way out.
volatile sig_atomic_t xvfbPid = 0;
volatile sig_atomic_t measuredPid = 0;

void endChildrenAndExit(int signal) {
    if (measuredPid > 0)
        ::kill(measuredPid, SIGKILL);
    if (xvfbPid > 0)
        ::kill(xvfbPid, SIGTERM);
    ::_exit(128 + signal);
}

// A child also dies when the bench itself is killed without a chance to clean up.
void dieWithBench(QProcess& process) {
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs the event loop for `ms`, or until `process` ends.
void pump(QProcess& process, int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    if (process.state() != QProcess::NotRunning)
        loop.exec();
}

// An X server of our own on a free display number, ended by pid when the bench ends.
class OwnXvfb {
public:
    ~OwnXvfb() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
        xvfbPid = 0;
    }

    // The display name (":N") once the server accepts clients; empty after a failure.
    QString start() {
        // -displayfd: the server picks a free number itself and writes it once it is ready.
        dieWithBench(m_process);
        m_process.start(u"Xvfb"_s, {u"-displayfd"_s, u"1"_s, u"-screen"_s, u"0"_s,
                                    u"1920x1080x24"_s, u"-nolisten"_s, u"tcp"_s});
        if (!m_process.waitForStarted(5000)) {
            std::fprintf(stderr, "cannot start Xvfb: %s\n", qPrintable(m_process.errorString()));
            return {};
        }
        xvfbPid = sig_atomic_t(m_process.processId());
        QElapsedTimer waited;
        waited.start();
        while (!m_process.canReadLine() && m_process.state() == QProcess::Running &&
               waited.elapsed() < xvfbReadyTimeoutMs)
            m_process.waitForReadyRead(200);
        const QByteArray number = m_process.readLine().trimmed();
        bool ok = false;
        number.toInt(&ok);
        if (!ok) {
            std::fprintf(stderr, "Xvfb did not become ready: %s\n",
                         m_process.readAllStandardError().constData());
            return {};
        }
        return u':' + QString::fromLatin1(number);
    }

private:
    QProcess m_process;
};

struct Sample {
    double startMs = -1;
    double rssMiB = -1;
};

std::optional<qint64> residentKiB(qint64 pid) {
    QFile status(u"/proc/%1/status"_s.arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
        if (line.startsWith("VmRSS:")) {
            bool ok = false;
            const qint64 kib = line.mid(6).trimmed().split(' ').first().toLongLong(&ok);
            return ok ? std::optional(kib) : std::nullopt;
        }
    }
    return std::nullopt;
}

// One cold start of `program`; nullopt after saying why it failed.
std::optional<Sample> measure(const QString& program, const QProcessEnvironment& environment) {
    QProcess process;
    process.setProgram(program);
    process.setProcessEnvironment(environment);
    dieWithBench(process);

    QElapsedTimer clock;
    qint64 frameNs = -1;
    int frameLines = 0;
    QByteArray pending;
    QEventLoop loop;
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &loop, [&] {
        pending += process.readAllStandardOutput();
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QByteArray line = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            if (line == "first-frame" && ++frameLines == 1) {
                frameNs = clock.nsecsElapsed();
                loop.quit();
            }
        }
    });
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            loop.quit();
    });
    QTimer::singleShot(firstFrameTimeoutMs, &loop, &QEventLoop::quit);

    clock.start();
    process.start();
    measuredPid = sig_atomic_t(process.processId());
    if (process.state() != QProcess::NotRunning) // else it failed to start
        loop.exec();

    std::optional<Sample> sample;
    if (frameNs < 0) {
        std::fprintf(stderr, "%s: no first frame (%s)\n", qPrintable(program),
                     process.state() == QProcess::NotRunning
                         ? qPrintable(u"ended, status %1"_s.arg(process.exitCode()))
                         : "timed out");
    } else {
        pump(process, settleMs);
        const auto kib =
            process.state() == QProcess::Running ? residentKiB(process.processId()) : std::nullopt;
        if (frameLines > 1)
            std::fprintf(stderr, "%s: printed first-frame %d times, expected once\n",
                         qPrintable(QFileInfo(program).fileName()), frameLines);
        if (kib)
            sample = Sample{double(frameNs) / 1e6, double(*kib) / 1024};
        else
            std::fprintf(stderr, "%s: ended before its memory was read\n", qPrintable(program));
    }
    if (!sample) {
        const QByteArray errors = process.readAllStandardError();
        std::fprintf(stderr, "%s\n", errors.right(2000).constData());
    }
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
    measuredPid = 0;
    return sample;
}

// A home of its own for each program: its settings, caches and protected-store fallback stay
// there, the session bus is out of reach, and the service address is a dead loopback port.
QProcessEnvironment isolatedEnvironment(const QString& root, const QString& display) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString runtime = root + u"/runtime"_s;
    for (const QString& directory : {u"config"_s, u"data"_s, u"state"_s, u"cache"_s, u"runtime"_s})
        QDir(root).mkpath(directory);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    environment.insert(u"HOME"_s, root);
    environment.insert(u"XDG_CONFIG_HOME"_s, root + u"/config"_s);
    environment.insert(u"XDG_DATA_HOME"_s, root + u"/data"_s);
    environment.insert(u"XDG_STATE_HOME"_s, root + u"/state"_s);
    environment.insert(u"XDG_CACHE_HOME"_s, root + u"/cache"_s);
    environment.insert(u"XDG_RUNTIME_DIR"_s, runtime);
    environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"disabled:"_s);
    environment.insert(u"DISPLAY"_s, display);
    environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    environment.remove(u"WAYLAND_DISPLAY"_s);
    environment.remove(u"QT_QUICK_CONTROLS_STYLE"_s);
    environment.insert(u"LANG"_s, u"C.UTF-8"_s);
    environment.insert(u"TOLVANE_API_BASE_URL"_s, unreachableService.toString());
    environment.insert(u"TOLVANE_WEB_ORIGIN"_s, unreachableService.toString());
    environment.remove(u"TOLVANE_EXTRA_CA_FILE"_s);
    // A tunnel name no one uses, so start-up never adopts a tunnel running on this machine.
    environment.insert(u"TOLVANE_WG_INTERFACE"_s, u"tvstartbench"_s);
    environment.insert(u"TOLVANE_REPORT_FIRST_FRAME"_s, u"1"_s);
    return environment;
}

const char* verdict(double ratio, double target) {
    return ratio <= target ? "meets" : "MISSES";
}

// Per thread of a process: CPU time (ns, from schedstat) and context switches.
struct ThreadUsage {
    qint64 cpuNs = 0;
    qint64 switches = 0;
};
using Usage = std::map<QString, ThreadUsage>;

std::optional<Usage> usageOf(qint64 pid) {
    const QDir tasks(u"/proc/%1/task"_s.arg(pid));
    const QStringList ids = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (ids.isEmpty())
        return std::nullopt;
    Usage usage;
    for (const QString& id : ids) {
        ThreadUsage& thread = usage[id];
        QFile schedstat(tasks.filePath(id + u"/schedstat"_s));
        if (schedstat.open(QIODevice::ReadOnly))
            thread.cpuNs = schedstat.readAll().split(' ').value(0).toLongLong();
        QFile status(tasks.filePath(id + u"/status"_s));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (QByteArray l = status.readLine(); !l.isEmpty(); l = status.readLine()) {
            if (l.startsWith("voluntary_ctxt_switches:") ||
                l.startsWith("nonvoluntary_ctxt_switches:"))
                thread.switches += l.mid(l.indexOf(':') + 1).trimmed().toLongLong();
        }
    }
    return usage;
}

// What the threads did between two readings: those alive at the end, each from its first
// reading (or its start); threads that ended meanwhile are counted apart.
struct IdleCost {
    double cpuMs = 0;
    qint64 wakeups = 0;
    int endedThreads = 0;
};

IdleCost costBetween(const Usage& before, const Usage& after) {
    IdleCost cost;
    for (const auto& [id, end] : after) {
        const auto start = before.find(id);
        const ThreadUsage from = start == before.end() ? ThreadUsage{} : start->second;
        cost.cpuMs += double(end.cpuNs - from.cpuNs) / 1e6;
        cost.wakeups += end.switches - from.switches;
    }
    for (const auto& entry : before)
        cost.endedThreads += after.count(entry.first) ? 0 : 1;
    return cost;
}

// Starts `program`, waits for its first frame, closes its window (`title`) the way a window
// manager does, and measures it hidden for `seconds`; nullopt after saying why it failed.
std::optional<IdleCost> measureIdle(const QString& program, const QStringList& arguments,
                                    const QProcessEnvironment& environment, const QString& title,
                                    tolvane::test::XClient& x, int seconds) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessEnvironment(environment);
    dieWithBench(process);
    process.start();
    if (!process.waitForStarted(5000)) {
        std::fprintf(stderr, "%s did not start\n", qPrintable(program));
        return std::nullopt;
    }
    measuredPid = sig_atomic_t(process.processId());
    const auto failed = [&](const char* why) -> std::optional<IdleCost> {
        std::fprintf(stderr, "%s: %s\n%s\n", qPrintable(QFileInfo(program).fileName()), why,
                     process.readAllStandardError().right(2000).constData());
        process.kill();
        process.waitForFinished(5000);
        measuredPid = 0;
        return std::nullopt;
    };
    // Waiting in the event loop: the tray host here answers the client's calls meanwhile.
    QElapsedTimer waited;
    waited.start();
    QByteArray output;
    while (!(output += process.readAllStandardOutput()).contains("first-frame")) {
        if (process.state() != QProcess::Running || waited.elapsed() > firstFrameTimeoutMs)
            return failed("no first frame");
        pump(process, 50);
    }
    pump(process, idleSettleMs);
    const quint32 window = x.findWindow(title, true);
    if (!window)
        return failed("no window on screen with its title");
    x.requestClose(window);
    waited.restart();
    while (x.isViewable(window)) {
        if (process.state() != QProcess::Running || waited.elapsed() > hiddenTimeoutMs)
            return failed("the window did not hide on close");
        pump(process, 50);
    }
    pump(process, idleSettleMs);
    const auto before = usageOf(process.processId());
    pump(process, seconds * 1000);
    const auto after = usageOf(process.processId());
    if (process.state() != QProcess::Running || !before || !after)
        return failed("ended while hidden");
    process.kill();
    process.waitForFinished(5000);
    measuredPid = 0;
    return costBetween(*before, *after);
}

// The idle comparison; false when a program could not be measured.
bool compareIdle(const QString& client, QProcessEnvironment clientEnvironment,
                 const QString& minimal, const QProcessEnvironment& minimalEnvironment,
                 const QString& display, int seconds) {
    // The client keeps its window only as long as it has a tray to go to: a tray host on a
    // session bus of the bench's own.
    tolvane::test::PrivateBus bus;
    tolvane::test::StatusNotifierWatcher watcher;
    QString error;
    if (!bus.start() || !watcher.start(bus.address(), &error)) {
        std::fprintf(stderr, "no tray host: %s%s\n", qPrintable(bus.error()), qPrintable(error));
        return false;
    }
    clientEnvironment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, QString::fromUtf8(bus.address()));
    tolvane::test::XClient x(display);
    if (!x.isValid()) {
        std::fprintf(stderr, "cannot connect to %s\n", qPrintable(display));
        return false;
    }
    const auto c = measureIdle(client, {}, clientEnvironment, u"tolvanevpn"_s, x, seconds);
    if (!c)
        return false;
    if (watcher.registeredItems().isEmpty())
        std::fprintf(stderr, "note: the client registered no tray item\n");
    const auto m =
        measureIdle(minimal, {u"--hide-on-close"_s}, minimalEnvironment, u"minimal"_s, x, seconds);
    if (!m)
        return false;
    std::printf("hidden for %d s: client %.2f ms CPU, %lld wake-ups, %d threads ended; minimal "
                "%.2f ms CPU, %lld wake-ups, %d threads ended\n",
                seconds, c->cpuMs, static_cast<long long>(c->wakeups), c->endedThreads, m->cpuMs,
                static_cast<long long>(m->wakeups), m->endedThreads);
    // Next to nothing on both sides would make any ratio: a millisecond is added to each.
    const double ratio = (c->cpuMs + 1) / (m->cpuMs + 1);
    std::printf("idle CPU ratio %.2f, with 1 ms added on each side (target <= %.1f: %s)\n", ratio,
                idleTarget, verdict(ratio, idleTarget));
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Start time to the first frame and resident memory: client against a minimal window."_s);
    parser.addHelpOption();
    QCommandLineOption runsOption(u"runs"_s, u"Runs of each program (default 7)."_s, u"N"_s,
                                  u"7"_s);
    QCommandLineOption clientOption(u"client"_s, u"Client program to measure."_s, u"path"_s,
                                    QStringLiteral(TOLVANE_CLIENT_PATH));
    clientOption.setFlags(QCommandLineOption::HiddenFromHelp);
    QCommandLineOption minimalOption(u"minimal"_s, u"Reference program."_s, u"path"_s,
                                     QStringLiteral(TOLVANE_MINIMAL_WINDOW_PATH));
    minimalOption.setFlags(QCommandLineOption::HiddenFromHelp);
    QCommandLineOption idleOption(
        u"idle"_s, u"Seconds each program is measured hidden (default 60; 0 skips)."_s,
        u"seconds"_s, u"60"_s);
    parser.addOptions({runsOption, idleOption, clientOption, minimalOption});
    parser.process(app);

    bool ok = false;
    const int runs = parser.value(runsOption).toInt(&ok);
    if (!ok || runs < 1) {
        std::fprintf(stderr, "--runs needs a positive number\n");
        return 2;
    }
    const int idleSeconds = parser.value(idleOption).toInt(&ok);
    if (!ok || idleSeconds < 0) {
        std::fprintf(stderr, "--idle needs a number of seconds\n");
        return 2;
    }
    const QString client = parser.value(clientOption);
    const QString minimal = parser.value(minimalOption);
    for (const QString& program : {client, minimal}) {
        if (!QFileInfo(program).isExecutable()) {
            std::fprintf(stderr, "%s is missing; build it first\n", qPrintable(program));
            return 2;
        }
    }

    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        std::signal(signal, endChildrenAndExit);

    std::unique_ptr<OwnXvfb> xvfb;
    QString display = qEnvironmentVariable("DISPLAY");
    if (display.isEmpty()) {
        xvfb = std::make_unique<OwnXvfb>();
        display = xvfb->start();
        if (display.isEmpty())
            return 1;
        std::printf("display %s (own Xvfb)\n", qPrintable(display));
    }

    QTemporaryDir clientHome;
    QTemporaryDir minimalHome;
    if (!clientHome.isValid() || !minimalHome.isValid()) {
        std::fprintf(stderr, "cannot create temporary homes\n");
        return 1;
    }
    const QProcessEnvironment clientEnvironment = isolatedEnvironment(clientHome.path(), display);
    const QProcessEnvironment minimalEnvironment = isolatedEnvironment(minimalHome.path(), display);

    // One unrecorded start each first: the libraries come from disk only once, for both alike.
    for (const auto& [program, environment] :
         {std::pair{client, clientEnvironment}, std::pair{minimal, minimalEnvironment}}) {
        if (!measure(program, environment))
            return 1;
    }

    std::vector<double> clientStart, clientRss, minimalStart, minimalRss;
    for (int i = 0; i < 2 * runs; ++i) {
        const bool clientTurn = i % 2 == 0;
        const auto sample =
            clientTurn ? measure(client, clientEnvironment) : measure(minimal, minimalEnvironment);
        if (!sample)
            return 1;
        std::printf("run %2d  %-7s %7.1f ms  %6.1f MiB\n", i / 2 + 1,
                    clientTurn ? "client" : "minimal", sample->startMs, sample->rssMiB);
        std::fflush(stdout);
        (clientTurn ? clientStart : minimalStart).push_back(sample->startMs);
        (clientTurn ? clientRss : minimalRss).push_back(sample->rssMiB);
    }

    const double cs = median(clientStart), ms = median(minimalStart);
    const double cr = median(clientRss), mr = median(minimalRss);
    std::printf("median start to first frame: client %.1f ms, minimal %.1f ms, ratio %.2f "
                "(target <= %.2f: %s)\n",
                cs, ms, cs / ms, startTarget, verdict(cs / ms, startTarget));
    std::printf("median resident memory 1 s after it: client %.1f MiB, minimal %.1f MiB, "
                "ratio %.2f (target <= %.2f: %s)\n",
                cr, mr, cr / mr, memoryTarget, verdict(cr / mr, memoryTarget));
    std::fflush(stdout);
    if (idleSeconds > 0 &&
        !compareIdle(client, clientEnvironment, minimal, minimalEnvironment, display, idleSeconds))
        return 1;
    return 0;
}

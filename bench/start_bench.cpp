// Cold start of the client against the smallest Qt Quick window in the same style, alternating:
// wall time from spawning the process to its first drawn frame, and its resident memory a second
// after that frame. Both report the frame with a "first-frame" line on stdout when
// TOLVANE_REPORT_FIRST_FRAME=1. Without a DISPLAY it runs its own Xvfb.
//
//   build/<dir>/bench/start_bench [--runs N]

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
constexpr double startTarget = 1.3;
constexpr double memoryTarget = 1.5;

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
    parser.addOptions({runsOption, clientOption, minimalOption});
    parser.process(app);

    bool ok = false;
    const int runs = parser.value(runsOption).toInt(&ok);
    if (!ok || runs < 1) {
        std::fprintf(stderr, "--runs needs a positive number\n");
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
                "(target <= %.1f: %s)\n",
                cs, ms, cs / ms, startTarget, verdict(cs / ms, startTarget));
    std::printf("median resident memory 1 s after it: client %.1f MiB, minimal %.1f MiB, "
                "ratio %.2f (target <= %.1f: %s)\n",
                cr, mr, cr / mr, memoryTarget, verdict(cr / mr, memoryTarget));
    return 0;
}

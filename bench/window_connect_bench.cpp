// The home screen's connect button tapped to the first frame that shows the protected state
// ("Connected"), in the real window (the real shell and tunnel plug-in,
// tolvane_window_connect_side in the lab's client namespace), against `tolvanevpn-cli connect` in
// the same lab: the CLI's own connect from its chosen location to its traffic check passed, the
// same steps the tap starts. Where the window's time went comes from its debug marks: its own way
// from the tap to the controller, the controller's steps, and its way from the last step to the
// drawn frame. Both sides in the same throwaway namespaces, one after the other. The window runs
// on an X server of the bench's own, as on a desktop; --offscreen runs it as the end-to-end tests
// do, drawn by the CPU on the thread that runs the client.
// Needs root. Usage: tolvane_window_connect_bench [--offscreen] [runs per side, default 10]
#include "bench_support.h"
#include "cli_connect.h"
#include "cli_harness.h"
#include "service_lab.h"
#include "support/xvfb_display.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;
using tolvane::bench::cliConnect;
using tolvane::bench::ConnectRun;
using tolvane::bench::kPhases;
using tolvane::bench::markMs;
using tolvane::bench::median;
using tolvane::test::CliInstall;
using tolvane::test::endWithParent;
using tolvane::test::findTool;
using tolvane::test::finishCommand;
using tolvane::test::ServiceLab;

namespace {

// The window's tap to its frame against the CLI's same steps.
constexpr double windowTarget = 1.2;

// The controller's marks inside the window, after the tap; the span before the first is the
// window's own way in, the span after the last its way out to the drawn frame.
const std::vector<std::pair<const char*, const char*>> kWindowPhases{
    {"tap to request", "tolvane.vpn: connect: requested"},
    {"key", "tolvane.vpn: connect: key ready"},
    {"session request", "tolvane.vpn: connect: session granted"},
    {"tunnel start", "tolvane.vpn: connect: tunnel started"},
    {"connected seen", "tolvane.vpn: connect: connected seen"},
    {"traffic seen", "tolvane.vpn: connect: traffic seen"},
};

struct WindowRun {
    double total = 0;
    std::vector<double> phases; // kWindowPhases, then to the frame
};

// The window's runs, each split by its marks; empty after saying why it failed.
std::vector<WindowRun> windowRuns(ServiceLab& lab, int runs, const QString& display) {
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"HOME"_s, home.path());
    env.insert(u"XDG_CONFIG_HOME"_s, home.filePath(u"config"_s));
    env.insert(u"XDG_DATA_HOME"_s, home.filePath(u"data"_s));
    env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"disabled:"_s);
    if (display.isEmpty()) {
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        env.insert(u"QT_QUICK_BACKEND"_s, u"software"_s);
    } else {
        // As on a desktop: an X window, drawn through OpenGL on its own render thread.
        env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        env.insert(u"DISPLAY"_s, display);
        env.remove(u"QT_QUICK_BACKEND"_s);
        env.remove(u"WAYLAND_DISPLAY"_s);
    }
    env.insert(u"TOLVANE_API_BASE_URL"_s, lab.service().baseUrl);
    env.insert(u"TOLVANE_EXTRA_CA_FILE"_s, lab.service().caFile);
    env.insert(u"TOLVANE_WG_INTERFACE"_s, lab.lab().clientInterface());
    env.insert(u"TOLVANE_DNS_METHOD"_s, u"resolv.conf"_s);
    env.insert(u"TOLVANE_E2E_LAB"_s, lab.lab().clientNs());
    env.insert(u"QT_LOGGING_RULES"_s, u"tolvane.vpn.debug=true"_s);
    env.insert(u"QT_MESSAGE_PATTERN"_s, u"%{time boot} %{category}: %{message}"_s);

    QProcess window;
    window.setProcessEnvironment(env);
    endWithParent(window);
    window.start(findTool(u"ip"_s), {u"netns"_s, u"exec"_s, lab.lab().clientNs(),
                                     QStringLiteral(TOLVANE_WINDOW_SIDE), QString::number(runs)});
    const auto result = finishCommand(window, {}, 60000 * (runs + 1));
    if (!result.finished || result.exitCode != 0) {
        std::fprintf(stderr, "the window side failed:\n%s\n",
                     result.errors.right(3000).constData());
        return {};
    }
    const QStringList marks = QString::fromUtf8(result.errors).split(u'\n');
    std::vector<WindowRun> out;
    for (const QByteArray& line : result.output.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() != 3 || fields[0] != "run")
            continue;
        const double tap = double(fields[1].toLongLong()) / 1e6;
        const double shown = double(fields[2].toLongLong()) / 1e6;
        // This run's marks: the first of each after its tap.
        QStringList after;
        for (const QString& mark : marks) {
            const double at = markMs({mark}, "tolvane.").value_or(0);
            if (at >= tap - 1 && at <= shown + 1)
                after << mark;
        }
        WindowRun run{shown - tap, {}};
        double previous = tap;
        for (const auto& [name, mark] : kWindowPhases) {
            const double at = markMs(after, mark).value_or(previous);
            run.phases.push_back(std::max(0.0, at - previous));
            previous = std::max(previous, at);
        }
        run.phases.push_back(std::max(0.0, shown - previous));
        out.push_back(run);
    }
    if (int(out.size()) != runs)
        std::fprintf(stderr, "the window side reported %zu runs of %d\n", out.size(), runs);
    return int(out.size()) == runs ? out : std::vector<WindowRun>{};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    // --offscreen: the window drawn by the CPU on its own thread, as the end-to-end tests run it.
    const bool offscreen = arguments.removeAll(u"--offscreen"_s) > 0;
    const int runs = arguments.isEmpty() ? 10 : std::max(1, arguments.first().toInt());
    if (::geteuid() != 0) {
        std::fprintf(stderr, "needs root: it creates network namespaces\n");
        return 2;
    }
    ServiceLab lab(u"tvw"_s, QStringLiteral(TOLVANE_TUNNEL_PROBE));
    if (const QString failure = lab.setUp(); !failure.isEmpty()) {
        std::fprintf(stderr, "set-up failed: %s\n", qPrintable(failure));
        return 1;
    }

    tolvane::test::XvfbDisplay x;
    QString display;
    if (!offscreen) {
        QString error;
        if (!x.start(&error)) {
            std::fprintf(stderr, "no X server: %s\n", qPrintable(error));
            return 1;
        }
        display = x.display();
    }
    std::printf("window on %s\n", offscreen ? "the offscreen platform, drawn by the CPU"
                                            : qPrintable(u"its own Xvfb "_s + display));
    const std::vector<WindowRun> window = windowRuns(lab, runs, display);
    if (window.empty())
        return 1;
    for (size_t i = 0; i < window.size(); ++i) {
        std::printf("run %2zu  window tap to shown %7.1f ms  (", i + 1, window[i].total);
        for (size_t p = 0; p < window[i].phases.size(); ++p)
            std::printf("%s%.0f", p ? " " : "", window[i].phases[p]);
        std::printf(")\n");
    }
    std::fflush(stdout);

    CliInstall cli(QStringLiteral(TOLVANE_CLI_PATH), lab.service().baseUrl, lab.service().caFile,
                   lab.lab().clientInterface());
    const QStringList inClient = lab.inClientNs();
    if (cli.run({u"guest"_s}, {}, 30000, inClient).exitCode != 0) {
        std::fprintf(stderr, "guest sign-in failed\n");
        return 1;
    }
    // The CLI's steps that a tap starts: from its chosen location to its traffic check.
    const size_t from = 4; // "to request", after "locations"
    const size_t to = kPhases.size();
    std::vector<double> cliSteps, cliWhole;
    for (int i = 0; i < runs; ++i) {
        const ConnectRun run = cliConnect(cli, inClient);
        if (run.total < 0)
            return 1;
        double steps = 0;
        for (size_t p = from; p < to; ++p)
            steps += run.phases[p];
        std::printf("run %2d  cli connect %7.1f ms, its connect steps %7.1f ms\n", i + 1, run.total,
                    steps);
        std::fflush(stdout);
        cliSteps.push_back(steps);
        cliWhole.push_back(run.total);
    }

    std::vector<double> totals;
    std::printf("window phases, median ms:");
    for (size_t p = 0; p <= kWindowPhases.size(); ++p) {
        std::vector<double> values;
        for (const WindowRun& run : window)
            values.push_back(run.phases[p]);
        std::printf("  %s %.1f", p < kWindowPhases.size() ? kWindowPhases[p].first : "to frame",
                    median(values));
    }
    std::printf("\n");
    for (const WindowRun& run : window)
        totals.push_back(run.total);
    const double w = median(totals), c = median(cliSteps);
    std::printf("median: window tap to Connected shown %.1f ms; cli connect %.1f ms, its connect "
                "steps %.1f ms; ratio %.2f (target <= %.2f: %s)\n",
                w, median(cliWhole), c, w / c, windowTarget,
                w / c <= windowTarget ? "meets" : "MISSES");
    lab.cleanup();
    return 0;
}

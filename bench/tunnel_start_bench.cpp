// Tunnel start to the first packet through it: the plug-in (through tolvane_tunnel_probe "up")
// against `wg-quick up` with wireguard-go, alternating, in the same throwaway namespaces.
// Needs root. Usage: tolvane_tunnel_bench [runs per side, default 10]
#include "bench_support.h"
#include "netns_lab.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <unistd.h>

using namespace Qt::StringLiterals;
using tolvane::bench::median;
using tolvane::bench::monotonicNs;
using tolvane::test::findTool;
using tolvane::test::NetnsLab;

namespace {

constexpr double startTarget = 0.4; // the plug-in's start against wg-quick's

// Milliseconds from launching `command` in the client namespace to the first TCP exchange with
// the service behind the tunnel; negative when it failed.
double timeToFirstPacket(NetnsLab& lab, const QStringList& command, const QByteArray& input,
                         const QProcessEnvironment& environment) {
    QProcess prober;
    prober.setProcessEnvironment(environment);
    prober.start(findTool(u"ip"_s),
                 {u"netns"_s, u"exec"_s, lab.clientNs(), lab.probe(), u"probe"_s,
                  NetnsLab::insideOnlyAddress, QString::number(NetnsLab::servicePort), u"15000"_s});
    prober.waitForStarted();
    ::usleep(100'000); // the prober is retrying before the clock starts

    QProcess up;
    up.setProcessEnvironment(environment);
    up.setProcessChannelMode(QProcess::MergedChannels);
    const qint64 start = monotonicNs();
    up.start(findTool(u"ip"_s), QStringList{u"netns"_s, u"exec"_s, lab.clientNs()} + command);
    up.waitForStarted();
    up.write(input);
    up.waitForBytesWritten(5000); // written now, not when an event loop next runs
    up.closeWriteChannel();

    prober.waitForFinished(20000);
    up.waitForFinished(20000);
    const QByteArray answer = prober.readAll().trimmed();
    if (up.exitCode() != 0 || !answer.startsWith("ok ")) {
        std::fprintf(stderr, "run failed: %s / %s\n", up.readAll().constData(), answer.constData());
        return -1;
    }
    return double(answer.mid(3).toLongLong() - start) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    if (const int missing = tolvane::bench::checkWgQuickPrerequisites(); missing != 0)
        return missing;

    NetnsLab lab(u"tvb"_s, QStringLiteral(TOLVANE_TUNNEL_PROBE));
    if (const QString failure = lab.setUp(); !failure.isEmpty()) {
        std::fprintf(stderr, "set-up failed: %s\n", qPrintable(failure));
        return 1;
    }
    // wg-quick reads a file named after the interface; this throwaway key exists only here.
    QTemporaryDir directory;
    const QString configPath = directory.filePath(lab.clientInterface() + u".conf"_s);
    {
        QFile file(configPath);
        file.open(QIODevice::WriteOnly);
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        // Both sides get the same text; without DNS, since wg-quick would need resolvconf.
        file.write(lab.clientConfig(false).toLatin1());
    }
    const QByteArray ourInput = lab.clientConfig(false).toLatin1() + "END\n";
    const auto ourEnvironment = lab.clientEnvironment();
    auto wgQuickEnvironment = QProcessEnvironment::systemEnvironment();
    wgQuickEnvironment.insert(u"WG_QUICK_USERSPACE_IMPLEMENTATION"_s, u"wireguard-go"_s);

    std::vector<double> ours;
    std::vector<double> theirs;
    for (int i = 0; i < 2 * runs; ++i) {
        const bool oursTurn = i % 2 == 0;
        double ms;
        if (oursTurn) {
            ms = timeToFirstPacket(lab, {lab.probe(), u"up"_s}, ourInput, ourEnvironment);
            lab.inClient({lab.probe(), u"down"_s});
        } else {
            ms = timeToFirstPacket(lab, {findTool(u"wg-quick"_s), u"up"_s, configPath}, {},
                                   wgQuickEnvironment);
            tolvane::test::runCommand(findTool(u"ip"_s),
                                      {u"netns"_s, u"exec"_s, lab.clientNs(),
                                       findTool(u"wg-quick"_s), u"down"_s, configPath});
        }
        std::printf("run %2d  %-9s %7.1f ms\n", i / 2 + 1, oursTurn ? "plug-in" : "wg-quick", ms);
        std::fflush(stdout);
        if (ms < 0)
            return 1;
        (oursTurn ? ours : theirs).push_back(ms);
    }
    const double a = median(ours);
    const double b = median(theirs);
    std::printf("median start to first packet: plug-in %.1f ms, wg-quick %.1f ms, ratio %.2f "
                "(target <= %.2f: %s)\n",
                a, b, a / b, startTarget, a / b <= startTarget ? "meets" : "MISSES");
    return 0;
}

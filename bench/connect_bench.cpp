// `tolvanevpn-cli connect` from launch to connected (its own traffic check through the tunnel
// passed) against `wg-quick up` with wireguard-go from launch to the first packet through the
// tunnel, alternating, in the same throwaway namespaces. The client's side includes what the
// product does around the tunnel: account restore, latency probes, the session request.
// For each client run it prints where the time went, from the client's own debug marks.
// A third side runs the same client as an unprivileged user through the tunnel service
// (tolvanevpn-daemon on a private system bus with polkitd), against the client as root with the
// tunnel in its own process: target at most 1.1 times.
// Needs root. Usage: [TOLVANE_CLI=other-build] tolvane_connect_bench [runs per side, default 10]
#include "bench_support.h"
#include "cli_connect.h"
#include "cli_harness.h"
#include "netns_lab.h"
#include "tunnel_daemon.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <unistd.h>

using namespace Qt::StringLiterals;
using tolvane::bench::cliConnect;
using tolvane::bench::ConnectRun;
using tolvane::bench::kPhases;
using tolvane::bench::median;
using tolvane::bench::monotonicNs;
using tolvane::test::CliInstall;
using tolvane::test::DevServiceProcess;
using tolvane::test::endWithParent;
using tolvane::test::findTool;
using tolvane::test::NetnsLab;
using tolvane::test::runCommand;
using tolvane::test::TunnelDaemon;

namespace {

constexpr double cliTarget = 0.9;      // the client's connect against wg-quick up
constexpr double serviceTarget = 1.10; // through the tunnel service against in-process

const char* verdict(bool met) {
    return met ? "meets" : "MISSES";
}

// Milliseconds from launching wg-quick up to the first TCP exchange behind the tunnel.
double wgQuickToFirstPacket(NetnsLab& lab, const QString& configPath) {
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"WG_QUICK_USERSPACE_IMPLEMENTATION"_s, u"wireguard-go"_s);
    QProcess prober;
    prober.start(findTool(u"ip"_s),
                 {u"netns"_s, u"exec"_s, lab.clientNs(), lab.probe(), u"probe"_s,
                  NetnsLab::insideOnlyAddress, QString::number(NetnsLab::servicePort), u"15000"_s});
    prober.waitForStarted();
    ::usleep(100'000); // the prober is retrying before the clock starts
    QProcess up;
    up.setProcessEnvironment(environment);
    up.setProcessChannelMode(QProcess::MergedChannels);
    const qint64 start = monotonicNs();
    up.start(findTool(u"ip"_s),
             {u"netns"_s, u"exec"_s, lab.clientNs(), findTool(u"wg-quick"_s), u"up"_s, configPath});
    prober.waitForFinished(20000);
    up.waitForFinished(20000);
    const QByteArray answer = prober.readAll().trimmed();
    runCommand(findTool(u"ip"_s), {u"netns"_s, u"exec"_s, lab.clientNs(), findTool(u"wg-quick"_s),
                                   u"down"_s, configPath});
    if (up.exitCode() != 0 || !answer.startsWith("ok ")) {
        std::fprintf(stderr, "wg-quick run failed: %s / %s\n", up.readAll().constData(),
                     answer.constData());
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

    NetnsLab lab(u"tvn"_s, QStringLiteral(TOLVANE_TUNNEL_PROBE));
    if (const QString failure = lab.setUp(); !failure.isEmpty()) {
        std::fprintf(stderr, "set-up failed: %s\n", qPrintable(failure));
        return 1;
    }
    const QString s = lab.serverNs();
    const QString ip = findTool(u"ip"_s);
    // The client's traffic check addresses, answered only at the far end of the tunnel.
    for (const QString& address : {u"1.1.1.1/32"_s, u"8.8.8.8/32"_s})
        runCommand(ip, {u"-n"_s, s, u"address"_s, u"add"_s, address, u"dev"_s, u"lo"_s});
    QProcess answering;
    endWithParent(answering);
    answering.start(ip, {u"netns"_s, u"exec"_s, s, lab.probe(), u"serve"_s, u"443"_s});
    if (!answering.waitForReadyRead(5000)) {
        std::fprintf(stderr, "the answering service did not start\n");
        return 1;
    }

    QTemporaryDir directory;
    QFile locations(directory.filePath(u"locations.json"_s));
    locations.open(QIODevice::WriteOnly);
    locations.write(
        "[{\"id\": \"nl-ams\", \"countryCode\": \"NL\", \"countryName\": "
        "\"Netherlands\", \"city\": \"Amsterdam\", \"serversOnline\": 1, \"pingIp\": \"" +
        NetnsLab::serverVethAddress.toLatin1() +
        "\", \"pingPort\": " + QByteArray::number(NetnsLab::servicePort) + "}]");
    locations.close();
    DevServiceProcess service;
    if (!service.start(directory.filePath(u"state"_s),
                       {u"--wg-interface"_s, u"tvnd"_s + QString::number(::getpid()),
                        u"--endpoint-host"_s, NetnsLab::serverVethAddress, u"--endpoint-port"_s,
                        u"51830"_s, u"--dns"_s, u"10.66.0.1"_s, u"--locations"_s,
                        locations.fileName()},
                       {ip, u"netns"_s, u"exec"_s, s}, NetnsLab::serverVethAddress + u":8443"_s)) {
        std::fprintf(stderr, "the development service did not start\n");
        return 1;
    }
    const QStringList inClient{ip, u"netns"_s, u"exec"_s, lab.clientNs()};
    // TOLVANE_CLI picks another build of the client, to compare with it.
    CliInstall cli(qEnvironmentVariable("TOLVANE_CLI", QStringLiteral(TOLVANE_CLI_PATH)),
                   service.baseUrl, service.caFile, lab.clientInterface());
    if (cli.run({u"guest"_s}, {}, 30000, inClient).exitCode != 0) {
        std::fprintf(stderr, "guest sign-in failed\n");
        return 1;
    }

    // The same client as a user without privileges, through the tunnel service.
    const QString user = u"nobody"_s;
    TunnelDaemon daemon(QStringLiteral(TOLVANE_DAEMON_PATH), QStringLiteral(TOLVANE_DAEMON_DATA));
    if (!daemon.startBus(TunnelDaemon::allowUser(user)) || !daemon.start(lab)) {
        std::fprintf(stderr, "the tunnel service did not start: %s\n", qPrintable(daemon.error()));
        return 1;
    }
    CliInstall userCli(qEnvironmentVariable("TOLVANE_CLI", QStringLiteral(TOLVANE_CLI_PATH)),
                       service.baseUrl, service.caFile, lab.clientInterface());
    uid_t uid = 0;
    gid_t gid = 0;
    if (!TunnelDaemon::userIds(user, uid, gid) || !userCli.belongTo(uid, gid)) {
        std::fprintf(stderr, "cannot prepare a client for %s\n", qPrintable(user));
        return 1;
    }
    userCli.environment().insert(u"DBUS_SYSTEM_BUS_ADDRESS"_s, daemon.busAddress());
    const QStringList asUser = inClient + TunnelDaemon::asUser(user);
    if (userCli.run({u"guest"_s}, {}, 30000, asUser).exitCode != 0) {
        std::fprintf(stderr, "guest sign-in as %s failed\n", qPrintable(user));
        return 1;
    }

    // wg-quick reads a file named after the interface; this throwaway key exists only here.
    const QString configPath = directory.filePath(lab.clientInterface() + u".conf"_s);
    {
        QFile file(configPath);
        file.open(QIODevice::WriteOnly);
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        file.write(lab.clientConfig(false).toLatin1());
    }

    std::vector<double> ours;
    std::vector<double> viaService;
    std::vector<double> theirs;
    std::vector<std::vector<double>> phases(kPhases.size() + 1);
    std::vector<std::vector<double>> servicePhases(kPhases.size() + 1);
    for (int i = 0; i < 3 * runs; ++i) {
        const int turn = i % 3;
        if (turn == 2) {
            const double ms = wgQuickToFirstPacket(lab, configPath);
            std::printf("run %2d  %-12s %7.1f ms\n", i / 3 + 1, "wg-quick", ms);
            std::fflush(stdout);
            if (ms < 0)
                return 1;
            theirs.push_back(ms);
            continue;
        }
        const bool service = turn == 1;
        const ConnectRun run = service ? cliConnect(userCli, asUser) : cliConnect(cli, inClient);
        std::printf("run %2d  %-12s %7.1f ms  (", i / 3 + 1,
                    service ? "via service" : "cli connect", run.total);
        for (size_t p = 0; p < run.phases.size(); ++p) {
            std::printf("%s%.0f", p ? " " : "", run.phases[p]);
            (service ? servicePhases : phases)[p].push_back(run.phases[p]);
        }
        std::printf(")\n");
        std::fflush(stdout);
        if (run.total < 0)
            return 1;
        (service ? viaService : ours).push_back(run.total);
    }
    const double a = median(ours);
    const double b = median(theirs);
    const double c = median(viaService);
    for (const auto* list : {&phases, &servicePhases}) {
        std::printf("%s phases, median ms:", list == &phases ? "cli connect" : "via service");
        for (size_t p = 0; p < list->size(); ++p)
            std::printf("  %s %.1f", p < kPhases.size() ? kPhases[p].first : "exit",
                        median((*list)[p]));
        std::printf("\n");
    }
    std::printf("median: tolvanevpn-cli connect %.1f ms, wg-quick up to first packet %.1f ms, "
                "ratio %.2f (target <= %.2f: %s)\n",
                a, b, a / b, cliTarget, verdict(a / b <= cliTarget));
    std::printf("median: through the tunnel service %.1f ms against in-process %.1f ms, ratio "
                "%.2f (target <= %.2f: %s)\n",
                c, a, c / a, serviceTarget, verdict(c / a <= serviceTarget));
    daemon.stop();
    service.stop();
    answering.kill();
    answering.waitForFinished(3000);
    lab.cleanup();
    return 0;
}

// Measures the whole latency probe of many locations at once, all on loopback: a third listen,
// a third refuse at once, a third never complete a handshake. Prints the wall time; the probes
// run concurrently, so it should be set by the slowest probe (two 1.5 s attempts), not by the
// count.
//
//   build/<dir>/bench/tolvane_latency_bench [locations]

#include "features/locations/locations_providers.h"
#include "support/blackhole_listener.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <memory>
#include <vector>

using namespace tolvane;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(3, std::atoi(argv[1])) : 500;

    // Every probe holds a socket, and a third of the locations listen: raise the descriptor limit.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }

    const tolvane::test::BlackholeListener silent;
    quint16 refusing = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        refusing = probe.serverPort();
    }
    std::vector<std::unique_ptr<QTcpServer>> listeners;
    QList<VpnLocation> locations;
    for (int i = 0; i < count; ++i) {
        quint16 port = 0;
        switch (i % 3) {
        case 0: {
            auto server = std::make_unique<QTcpServer>();
            server->listen(QHostAddress::LocalHost);
            port = server->serverPort();
            listeners.push_back(std::move(server));
            break;
        }
        case 1:
            port = refusing;
            break;
        default:
            port = silent.port();
        }
        locations.append(VpnLocation(QString::number(i), QStringLiteral("NL"), {}, {}, 1, false,
                                     QStringLiteral("127.0.0.1"), port));
    }

    QElapsedTimer clock;
    int measured = -1;
    auto run = [&]() -> QCoro::Task<void> {
        clock.start();
        const LatencyMap latency = co_await measureLatencies(locations);
        measured = int(latency.size());
        QCoreApplication::quit();
    };
    QTimer::singleShot(0, &app, [&] { run(); });
    QTimer::singleShot(30000, &app, [] { QCoreApplication::exit(1); });
    const int status = QCoreApplication::exec();
    const qint64 wall = clock.elapsed();
    if (status != 0) {
        std::fprintf(stderr, "latency bench: did not finish within 30 s\n");
        return 1;
    }
    std::printf("locations: %d (listening %d, refusing %d, never accepting %d)\n", count,
                (count + 2) / 3, (count + 1) / 3, count / 3);
    std::printf("answered: %d\n", measured);
    std::printf("wall time: %.3f s (target < 3.5 s)\n", wall / 1000.0);
    return 0;
}

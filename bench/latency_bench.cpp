// Measures the whole latency probe of many locations at once, all on loopback: a third listen,
// a third refuse at once, a third never complete a handshake. It runs with the descriptor limits
// it was started with (try `ulimit -Sn 1024`), prints them, and for each list size the count of
// locations that got a latency against those that listen, and the wall time. Probes run
// concurrently within the socket budget the limit leaves; a wave of them lasts as long as its
// slowest probe (two 1.5 s attempts).
//
//   build/<dir>/bench/tolvane_latency_bench [locations...]      (default 500)

#include "core/locations/locations_providers.h"
#include "core/vpn/latency.h"
#include "support/blackhole_listener.h"
#include "tolvane/platform/descriptor_limit.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace tolvane;

namespace {

struct Round {
    int count = 0;
    int listening = 0;
    int answered = 0;
    bool onlyListening = true;
    double seconds = 0;
    int medianMs = 0; // of the answers: loopback answers at once, so this is the probe's own lag
    int maxMs = 0;
};

QCoro::Task<Round> measure(int count) {
    const tolvane::test::BlackholeListener silent;
    const quint16 refusing = tolvane::test::refusingPort();
    // The far end takes no descriptor per connection, so the budget is the probes' alone.
    std::vector<std::unique_ptr<tolvane::test::BlackholeListener>> listeners;
    const int perListener =
        tolvane::test::BlackholeListener::queueCapacity() / 2; // two attempts each
    int onCurrent = perListener;
    QList<VpnLocation> locations;
    QSet<QString> listeningIds;
    for (int i = 0; i < count; ++i) {
        quint16 port = 0;
        switch (i % 3) {
        case 0:
            if (onCurrent == perListener) {
                listeners.push_back(std::make_unique<tolvane::test::BlackholeListener>(
                    tolvane::test::BlackholeListener::Stall::AfterConnect));
                onCurrent = 0;
            }
            ++onCurrent;
            port = listeners.back()->port();
            listeningIds.insert(QString::number(i));
            break;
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
    clock.start();
    const LatencyMap latency = co_await measureLatencies(locations);
    Round round;
    round.seconds = clock.nsecsElapsed() / 1e9;
    round.count = count;
    round.listening = int(listeningIds.size());
    round.answered = int(latency.size());
    std::vector<int> ms;
    for (auto it = latency.cbegin(); it != latency.cend(); ++it) {
        round.onlyListening = round.onlyListening && listeningIds.contains(it.key());
        ms.push_back(it.value());
    }
    std::sort(ms.begin(), ms.end());
    if (!ms.empty()) {
        round.medianMs = ms[ms.size() / 2];
        round.maxMs = ms.back();
    }
    co_return round;
}

void printLimits() {
    const auto limits = platform::descriptorLimits();
    const auto open = platform::openDescriptorCount();
    if (limits)
        std::printf("descriptor limit: soft %llu, hard %llu; open at start %llu; probe sockets "
                    "at once: %d\n",
                    static_cast<unsigned long long>(limits->soft),
                    static_cast<unsigned long long>(limits->hard),
                    static_cast<unsigned long long>(open.value_or(0)), probeSocketBudget());
    else
        std::printf("descriptor limit: none\n");
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i)
        counts.push_back(std::max(3, std::atoi(argv[i])));
    if (counts.empty())
        counts.push_back(500);
    printLimits();
    std::fflush(stdout);

    bool complete = true;
    std::vector<Round> rounds;
    auto run = [&]() -> QCoro::Task<void> {
        for (int count : counts) {
            const Round r = co_await measure(count);
            std::printf("locations %5d: answered %5d of %5d listening, wall time %.3f s, "
                        "latency median %d ms, max %d ms\n",
                        r.count, r.answered, r.listening, r.seconds, r.medianMs, r.maxMs);
            std::fflush(stdout);
            complete = complete && r.answered == r.listening && r.onlyListening;
            rounds.push_back(r);
        }
        QCoreApplication::quit();
    };
    QTimer::singleShot(0, &app, [&] { run(); });
    QTimer::singleShot(std::chrono::minutes(5), &app, [] { QCoreApplication::exit(1); });
    if (QCoreApplication::exec() != 0) {
        std::fprintf(stderr, "latency bench: did not finish within 5 minutes\n");
        return 1;
    }
    std::printf("target: every listening location answered; 500 locations <= 3.5 s; "
                "5000 <= 2 x the 500 time\n");
    if (rounds.size() > 1)
        std::printf("last / first wall time: %.2f\n",
                    rounds.back().seconds / rounds.front().seconds);
    if (!complete) {
        std::fprintf(stderr, "latency bench: some listening locations got no latency\n");
        return 1;
    }
    return 0;
}

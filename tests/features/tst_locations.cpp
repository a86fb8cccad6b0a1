#include "core/locations/fastest_location.h"
#include "core/locations/locations_providers.h"
#include "core/vpn/latency.h"
#include "core/vpn/vpn_stats_format.h"

#include "support/await.h"
#include "support/blackhole_listener.h"
#include "support/fake_secure_storage.h"
#include "support/https_test_server.h"
#include "support/local_service.h"
#include "tolvane/platform/descriptor_limit.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tolvane;
using namespace tolvane::test;

namespace {

VpnLocation location(const QString& id, qint64 online = 1, bool full = false,
                     std::optional<QString> pingIp = std::nullopt, qint64 pingPort = 51821) {
    return VpnLocation(id, u"NL"_s, u"Netherlands"_s, id, online, full, pingIp, pingPort);
}

// Sets the soft descriptor limit for one scope and puts the old one back.
class SoftDescriptorLimit {
public:
    SoftDescriptorLimit() { ::getrlimit(RLIMIT_NOFILE, &m_saved); }
    ~SoftDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
    SoftDescriptorLimit(const SoftDescriptorLimit&) = delete;
    SoftDescriptorLimit& operator=(const SoftDescriptorLimit&) = delete;
    bool set(quint64 soft) {
        rlimit limit = m_saved;
        limit.rlim_cur = rlim_t(soft);
        return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
    }

private:
    rlimit m_saved{};
};

quint64 openDescriptors() {
    return platform::openDescriptorCount().value_or(0);
}

QStringList ids(const QList<VpnLocation>& list) {
    QStringList out;
    for (const auto& l : list)
        out << l.id();
    return out;
}

} // namespace

using LocationList = QList<VpnLocation>;
Q_DECLARE_METATYPE(LocationList)
Q_DECLARE_METATYPE(LatencyMap)

class TestLocations : public QObject {
    Q_OBJECT

    LocalService m_service;
    HttpsTestServer* m_server = nullptr;

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_service.setUp());
        m_server = &m_service.server();
        FakeSecureStorage::install();
    }

    void probeOpenRefusingAndSilentPorts() {
        QTcpServer open;
        QVERIFY(open.listen(QHostAddress::LocalHost));
        const auto measured = await(measureTcpLatency(u"127.0.0.1"_s, open.serverPort(), 500ms));
        QVERIFY(measured.has_value());
        QVERIFY(*measured >= 0 && *measured < 500);

        QElapsedTimer clock;
        clock.start();
        QVERIFY(!await(measureTcpLatency(u"127.0.0.1"_s, refusingPort(), 500ms)).has_value());
        QVERIFY2(clock.elapsed() < 400, "a refusal ends an attempt at once");

        BlackholeListener silent;
        QVERIFY(silent.port() != 0);
        clock.restart();
        QVERIFY(!await(measureTcpLatency(u"127.0.0.1"_s, silent.port(), 200ms)).has_value());
        const qint64 waited = clock.elapsed();
        // Two attempts, each waiting for its limit (one alone would end near 200 ms).
        QVERIFY2(waited >= 380, qPrintable(QString::number(waited)));
        QVERIFY(clock.elapsed() < 2000);
    }

    // Far more locations than descriptors: probes wait for a socket instead of failing to open
    // one, so every listening location is measured. "after start" lowers the limit under
    // probes already running, as when something else takes descriptors meanwhile.
    void everyListeningLocationWithinATinyBudget_data() {
        QTest::addColumn<int>("budget");
        QTest::addColumn<int>("lowerAfterStartTo");
        QTest::newRow("budget from the limit") << 6 << -1;
        QTest::newRow("limit lowered after start") << 6 << 2;
    }
    void everyListeningLocationWithinATinyBudget() {
        QFETCH(int, budget);
        QFETCH(int, lowerAfterStartTo);
        BlackholeListener open(BlackholeListener::Stall::AfterConnect);
        BlackholeListener silent;
        QVERIFY(open.port() != 0 && silent.port() != 0);
        const quint16 refused = refusingPort();
        LocationList list;
        QStringList listening;
        for (int i = 0; i < 300; ++i) {
            const QString id = u"loc%1"_s.arg(i);
            // Three silent ones hold half the sockets for the whole two attempts.
            const quint16 port = i % 100 == 50 ? silent.port() : i % 2 ? refused : open.port();
            if (port == open.port())
                listening << id;
            list << location(id, 1, false, u"127.0.0.1"_s, port);
        }

        SoftDescriptorLimit limit;
        QVERIFY(limit.set(openDescriptors() + kProbeDescriptorReserve + quint64(budget)));
        QCOMPARE(probeSocketBudget(), budget);
        auto measuring = measureLatencies(list);
        if (lowerAfterStartTo >= 0)
            QVERIFY(limit.set(openDescriptors() - quint64(budget) + quint64(lowerAfterStartTo)));
        const LatencyMap latency = await(std::move(measuring), 30s);

        QStringList measured = latency.keys();
        measured.sort();
        listening.sort();
        QCOMPARE(measured, listening);
    }

    void ordering_data() {
        QTest::addColumn<LocationList>("locations");
        QTest::addColumn<LatencyMap>("latency");
        QTest::addColumn<QStringList>("sorted");
        QTest::addColumn<QString>("quickest");
        QTest::addColumn<QString>("fastest");

        QTest::newRow("by latency, unmeasured then offline last")
            << LocationList{location(u"off"_s, 0), location(u"slow"_s), location(u"none"_s),
                            location(u"fast"_s)}
            << LatencyMap{{u"slow"_s, 80}, {u"fast"_s, 20}}
            << QStringList{u"fast"_s, u"slow"_s, u"none"_s, u"off"_s} << u"fast"_s << u"fast"_s;
        QTest::newRow("equal latency keeps the service's order")
            << LocationList{location(u"a"_s), location(u"b"_s)}
            << LatencyMap{{u"a"_s, 30}, {u"b"_s, 30}} << QStringList{u"a"_s, u"b"_s} << u"a"_s
            << u"a"_s;
        QTest::newRow("quickest at capacity: marked, not picked")
            << LocationList{location(u"full"_s, 3, true), location(u"next"_s)}
            << LatencyMap{{u"full"_s, 10}, {u"next"_s, 40}} << QStringList{u"full"_s, u"next"_s}
            << u"full"_s << u"next"_s;
        QTest::newRow("nothing answered")
            << LocationList{location(u"off"_s, 0), location(u"a"_s), location(u"b"_s)}
            << LatencyMap{} << QStringList{u"a"_s, u"b"_s, u"off"_s} << QString() << QString();
    }
    void ordering() {
        QFETCH(LocationList, locations);
        QFETCH(LatencyMap, latency);
        QFETCH(QStringList, sorted);
        QFETCH(QString, quickest);
        QFETCH(QString, fastest);
        QCOMPARE(ids(sortedByLatency(locations, latency)), sorted);
        QCOMPARE(lowestLatencyId(locations, latency).value_or(QString()), quickest);
        const auto pick = fastestLocation(&locations, &latency);
        QCOMPARE(pick ? pick->id() : QString(), fastest);
    }

    void fastestNeedsBothLists() {
        const LocationList list{location(u"a"_s)};
        const LatencyMap latency{{u"a"_s, 5}};
        QVERIFY(!fastestLocation(nullptr, &latency));
        QVERIFY(!fastestLocation(&list, nullptr));
        QVERIFY(fastestLocation(&list, &latency));
    }

    void locationsAndLatencyFromTheService() {
        QTcpServer open;
        QVERIFY(open.listen(QHostAddress::LocalHost));
        const QJsonArray list{
            QJsonObject{{u"id"_s, u"open"_s},
                        {u"serversOnline"_s, 2},
                        {u"pingIp"_s, u"127.0.0.1"_s},
                        {u"pingPort"_s, open.serverPort()}},
            QJsonObject{{u"id"_s, u"refused"_s},
                        {u"serversOnline"_s, 2},
                        {u"pingIp"_s, u"127.0.0.1"_s},
                        {u"pingPort"_s, refusingPort()}},
            QJsonObject{{u"id"_s, u"offline"_s},
                        {u"serversOnline"_s, 0},
                        {u"pingIp"_s, u"127.0.0.1"_s},
                        {u"pingPort"_s, open.serverPort()}},
            QJsonObject{{u"id"_s, u"noping"_s}, {u"serversOnline"_s, 1}},
            u"not an object"_s,
            42,
        };
        int pings = 0;
        connect(&open, &QTcpServer::newConnection, this, [&] { ++pings; });
        m_server->route("GET", u"/v1/locations"_s, [list](const HttpRequest&) {
            return HttpResponse::json(200, QJsonObject{{u"locations"_s, list}});
        });
        state::Container c;
        const LatencyMap latency = await(c.future(latencyProvider), 10s);
        QCOMPARE(ids(c.read(locationsProvider).value()),
                 (QStringList{u"open"_s, u"refused"_s, u"offline"_s, u"noping"_s}));
        QCOMPARE(latency.keys(), QStringList{u"open"_s});
        QTRY_COMPARE(pings, 2); // two attempts, the offline location never probed

        // Retry: a new list is fetched and measured again.
        m_server->route("GET", u"/v1/locations"_s,
                        [](const HttpRequest&) { return HttpResponse::json(200, QJsonObject{}); });
        c.invalidate(locationsProvider);
        QVERIFY(await(c.future(locationsProvider)).isEmpty());
        QVERIFY(await(c.future(latencyProvider)).isEmpty());
    }

    void failedListFailsLatencyToo() {
        m_server->route("GET", u"/v1/locations"_s, [](const HttpRequest&) {
            return HttpResponse::error(503, u"unavailable"_s);
        });
        state::Container c;
        QVERIFY_THROWS_EXCEPTION(std::exception, await(c.future(latencyProvider)));
        QVERIFY(c.read(locationsProvider).hasError());
        QVERIFY(!fastestLocation(c));
    }

    void formatBytes_data() {
        QTest::addColumn<double>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0.0 << u"0 B"_s;
        QTest::newRow("999") << 999.0 << u"999 B"_s;
        QTest::newRow("1000") << 1000.0 << u"1.00 KB"_s;
        QTest::newRow("15300") << 15300.0 << u"15.3 KB"_s;
        QTest::newRow("2.5e8") << 2.5e8 << u"250 MB"_s;
        QTest::newRow("1.5e9") << 1.5e9 << u"1.50 GB"_s;
        QTest::newRow("5e15, no unit above TB") << 5e15 << u"5000 TB"_s;
    }
    void formatBytes() {
        QFETCH(double, bytes);
        QFETCH(QString, text);
        QCOMPARE(tolvane::formatBytes(bytes), text);
    }

    void sessionBytesFromSamples() {
        const CounterSample now{5000, 700, true};
        QCOMPARE(sessionBytesFrom(now, std::nullopt), SessionBytes{});
        QCOMPARE(sessionBytesFrom(now, CounterSample{1000, 200, true}), (SessionBytes{4000, 500}));
        // A tunnel that came up again starts its counters from zero: no wrap-around.
        QCOMPARE(sessionBytesFrom(CounterSample{10, 10, true}, CounterSample{1000, 200, true}),
                 (SessionBytes{0, 0}));
        QCOMPARE(sessionBytesFrom(CounterSample{42, 7, false}, std::nullopt),
                 (SessionBytes{42, 7}));
    }
};

QTEST_GUILESS_MAIN(TestLocations)
#include "tst_locations.moc"

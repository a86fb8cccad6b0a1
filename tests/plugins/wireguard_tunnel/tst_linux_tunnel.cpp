// The Linux tunnel facility's refusals, which need neither root nor a network namespace: nothing
// here creates an interface or touches routes.
#include "linux_tunnel.h"
#include "stage_tracker.h"
#include "support/await.h"

#include "tolvane/platform/platform_error.h"

#include <QSignalSpy>
#include <QtTest>

#include <limits>

#include <unistd.h>

using namespace Qt::StringLiterals;
using tolvane::platform::PlatformError;
using tolvane::wg::LinuxWireGuardTunnel;

// One reading of the daemon: when (ms), the handshake's age then (s, -1: never), bytes sent and
// received so far.
struct Reading {
    qint64 atMs;
    qint64 handshakeAgeSec;
    quint64 tx;
    quint64 rx;
};
Q_DECLARE_METATYPE(QList<Reading>)

class TstLinuxTunnel : public QObject {
    Q_OBJECT
private:
    // A name no interface on this machine carries.
    QString unusedName() const { return u"tvu%1"_s.arg(::getpid()); }

private Q_SLOTS:
    void init() { qputenv("TOLVANE_WG_INTERFACE", unusedName().toLatin1()); }
    void cleanup() { qunsetenv("TOLVANE_WG_INTERFACE"); }

    void startRefusals_data() {
        QTest::addColumn<bool>("initialize");
        QTest::addColumn<QString>("config");
        QTest::addColumn<QString>("code");
        const QString good =
            u"[Interface]\nPrivateKey = dwdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LCo=\n"
            u"Address = 10.77.0.2/32\n\n[Peer]\n"
            u"PublicKey = 3p7bfXt9wbTTW2HC7OQ1Nz+DQ8hbeGdNrfx+FG+IK08=\n"
            u"Endpoint = 192.0.2.1:51820\nAllowedIPs = 0.0.0.0/0\n"_s;
        QTest::newRow("not initialised") << false << good << u"not_initialized"_s;
        QTest::newRow("line feed through a value")
            << true << QString(good).replace(u"32\n"_s, u"32\nAddress = 10.9.9.9/8\n"_s)
            << u"invalid_config"_s;
        QTest::newRow("no peer") << true << good.left(good.indexOf(u"[Peer]"_s))
                                 << u"invalid_config"_s;
    }

    void startRefusals() {
        QFETCH(bool, initialize);
        QFETCH(QString, config);
        QFETCH(QString, code);
        LinuxWireGuardTunnel tunnel;
        QSignalSpy stages(&tunnel, &LinuxWireGuardTunnel::stageChanged);
        if (initialize)
            tolvane::test::await(tunnel.initialize(u"TolvaneVPN"_s, u"TolvaneVPN"_s));
        try {
            tolvane::test::await(tunnel.start(u"vpn.example"_s, config, u"bundle"_s));
            QFAIL("start was accepted");
        } catch (const PlatformError& error) {
            QCOMPARE(error.code(), code);
            QVERIFY(!error.message().contains(u"dwdtCnMYpX08"_s));
        }
        QVERIFY(stages.isEmpty());
        if (initialize)
            QCOMPARE(tolvane::test::await(tunnel.stageQuery()), u"disconnected"_s);
    }

    // What the daemon's counters say about the tunnel: an idle tunnel whose session aged out is
    // still connected; only attempts that go unanswered make it reconnect.
    void stageFromReadings_data() {
        QTest::addColumn<QList<Reading>>("readings");
        QTest::addColumn<QString>("stage");
        const qint64 old = 200; // past the 180 s a session lives
        QTest::newRow("never shaken hands") << QList<Reading>{{0, -1, 148, 0}} << u"connecting"_s;
        QTest::newRow("fresh handshake") << QList<Reading>{{0, 5, 500, 400}} << u"connected"_s;
        QTest::newRow("idle, session aged out")
            << QList<Reading>{{0, old, 500, 400}, {2000, old + 2, 500, 400}} << u"connected"_s;
        QTest::newRow("sending, answer still possible")
            << QList<Reading>{{0, old, 500, 400}, {2000, old + 2, 648, 400}} << u"connected"_s;
        QTest::newRow("sending, unanswered past an attempt")
            << QList<Reading>{{0, old, 500, 400},
                              {2000, old + 2, 648, 400},
                              {8000, old + 8, 944, 400}}
            << u"reconnect"_s;
        QTest::newRow("sending, answered") << QList<Reading>{{0, old, 500, 400},
                                                             {2000, old + 2, 648, 400},
                                                             {8000, old + 8, 944, 492}}
                                           << u"connected"_s;
        QTest::newRow("failing, then attempts given up")
            << QList<Reading>{{0, old, 500, 400},
                              {2000, old + 2, 648, 400},
                              {8000, old + 8, 944, 400},
                              {120000, old + 120, 944, 400}}
            << u"reconnect"_s;
        QTest::newRow("failing, then a new handshake") << QList<Reading>{{0, old, 500, 400},
                                                                         {2000, old + 2, 648, 400},
                                                                         {8000, old + 8, 944, 400},
                                                                         {10000, 1, 1092, 492}}
                                                       << u"connected"_s;
    }
    void stageFromReadings() {
        QFETCH(QList<Reading>, readings);
        QFETCH(QString, stage);
        tolvane::wg::StageTracker tracker;
        const qint64 start = 1'700'000'000'000;
        QString last;
        for (const Reading& r : readings) {
            tolvane::wg::DeviceStatus status;
            const qint64 now = start + r.atMs;
            status.lastHandshakeSec = r.handshakeAgeSec < 0 ? 0 : now / 1000 - r.handshakeAgeSec;
            status.txBytes = r.tx;
            status.rxBytes = r.rx;
            last = tracker.next(status, now);
        }
        QCOMPARE(last, stage);
    }

    // A handshake time far past now (a garbled answer) is fresh: it must not overflow into an old
    // one and turn traffic into failed attempts.
    void handshakeTimeAheadIsFresh() {
        tolvane::wg::StageTracker tracker;
        tolvane::wg::DeviceStatus status;
        status.lastHandshakeSec = std::numeric_limits<std::int64_t>::max();
        const qint64 start = 1'700'000'000'000;
        for (const qint64 at : {0, 2000, 8000}) {
            status.txBytes += 148;
            QCOMPARE(tracker.next(status, start + at), u"connected"_s);
        }
    }

    void interfaceNameFromEnvironment_data() {
        QTest::addColumn<QString>("override");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("unused name") << unusedName() << true;
        QTest::newRow("too long") << u"tolvane-test-name"_s << false;
        QTest::newRow("path separator") << u"../tv"_s << false;
    }

    void interfaceNameFromEnvironment() {
        QFETCH(QString, override);
        QFETCH(bool, accepted);
        qputenv("TOLVANE_WG_INTERFACE", override.toLatin1());
        LinuxWireGuardTunnel tunnel;
        try {
            tolvane::test::await(tunnel.initialize(u"TolvaneVPN"_s, u"TolvaneVPN"_s));
            QVERIFY(accepted);
            QCOMPARE(tunnel.interfaceName(), override);
            QCOMPARE(tolvane::test::await(tunnel.stageQuery()), u"disconnected"_s);
            QVERIFY(!tolvane::test::await(tunnel.trafficCounters()));
        } catch (const PlatformError& error) {
            QVERIFY(!accepted);
            QCOMPARE(error.code(), u"invalid_interface_name"_s);
        }
    }
};

QTEST_GUILESS_MAIN(TstLinuxTunnel)
#include "tst_linux_tunnel.moc"

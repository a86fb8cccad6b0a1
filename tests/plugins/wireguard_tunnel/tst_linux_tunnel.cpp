// The Linux tunnel facility's refusals, which need neither root nor a network namespace: nothing
// here creates an interface or touches routes.
#include "firewall.h"
#include "linux_tunnel.h"
#include "stage_tracker.h"
#include "support/await.h"
#include "support/process.h"
#include "wg_config.h"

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
    // Which families the leak protection holds, and where DNS may go, by what the session routes.
    void firewallRules_data() {
        QTest::addColumn<QString>("allowed");
        QTest::addColumn<QString>("dns");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");
        const QString v4Drop = u"meta nfproto ipv4 drop"_s;
        const QString v6Drop = u"meta nfproto ipv6 drop"_s;
        const QString dnsDrop = u"th dport { 53, 853 } drop"_s;
        QTest::newRow("all of IPv4, no IPv6 route")
            << u"0.0.0.0/0"_s << u"10.64.0.1"_s
            << QStringList{v4Drop, v6Drop, dnsDrop, u"ip daddr { 10.64.0.1 } meta l4proto"_s}
            << QStringList{u"ip6 daddr 10.64"_s};
        QTest::newRow("all of both")
            << u"0.0.0.0/0, ::/0"_s << u"10.64.0.1, fd00::53"_s
            << QStringList{v4Drop, v6Drop, dnsDrop, u"ip6 daddr { fd00::53 } meta l4proto"_s}
            << QStringList{};
        QTest::newRow("all of IPv6, part of IPv4")
            << u"10.0.0.0/8, ::/0"_s << u"fd00::53"_s << QStringList{v6Drop, dnsDrop}
            << QStringList{v4Drop};
        QTest::newRow("all of IPv4, part of IPv6")
            << u"0.0.0.0/0, fd00::/64"_s << u"10.64.0.1"_s << QStringList{v4Drop, dnsDrop}
            << QStringList{v6Drop};
        QTest::newRow("no resolver named")
            << u"0.0.0.0/0"_s << QString() << QStringList{v4Drop, v6Drop} << QStringList{dnsDrop};
    }
    void firewallRules() {
        QFETCH(QString, allowed);
        QFETCH(QString, dns);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        QString text = u"[Interface]\nPrivateKey = dwdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LCo=\n"
                       u"Address = 10.77.0.2/32\n"_s;
        if (!dns.isEmpty())
            text += u"DNS = "_s + dns + u'\n';
        text += u"\n[Peer]\nPublicKey = 3p7bfXt9wbTTW2HC7OQ1Nz+DQ8hbeGdNrfx+FG+IK08=\n"
                u"Endpoint = 192.0.2.1:51820\nAllowedIPs = "_s +
                allowed + u'\n';
        const auto rules =
            tolvane::wg::firewallRules(tolvane::wg::parseConfig(text), u"tvu0"_s, 30326);
        QVERIFY(rules);
        for (const QString& line : present)
            QVERIFY2(rules->contains(line.toLatin1()), rules->constData());
        for (const QString& line : absent)
            QVERIFY2(!rules->contains(line.toLatin1()), rules->constData());
        QVERIFY(rules->contains("ip daddr 192.0.2.1 udp dport 51820 accept"));
        // nftables itself accepts it: a check only, in a network namespace of its own.
        const QString nft = tolvane::test::findTool(u"nft"_s);
        const QString unshare = tolvane::test::findTool(u"unshare"_s);
        if (::geteuid() == 0 && !nft.isEmpty() && !unshare.isEmpty()) {
            const auto checked = tolvane::test::runCommand(
                unshare, {u"--net"_s, nft, u"--check"_s, u"-f"_s, u"-"_s}, *rules);
            QVERIFY2(checked.exitCode == 0, (checked.output + *rules).constData());
        }
    }

    void splitTunnelHasNoFirewall() {
        const QString text =
            u"[Interface]\nPrivateKey = dwdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LCo=\n"
            u"Address = 10.77.0.2/32\nDNS = 10.64.0.1\n\n[Peer]\n"
            u"PublicKey = 3p7bfXt9wbTTW2HC7OQ1Nz+DQ8hbeGdNrfx+FG+IK08=\n"
            u"Endpoint = 192.0.2.1:51820\nAllowedIPs = 10.64.0.0/16, fd00::/64\n"_s;
        QVERIFY(!tolvane::wg::firewallRules(tolvane::wg::parseConfig(text), u"tvu0"_s, 30326));
    }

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

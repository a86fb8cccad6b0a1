// What the Windows tunnel service and its client share: the names they accept, the adapter's
// identity, the exit code of a failed start, the status messages on the pipe, and the network
// the service sets up from a configuration.

#include "network_plan.h"
#include "tunnel_protocol.h"
#include "wg_quick.h"

#include <QtTest>

#include <limits>

using namespace Qt::StringLiterals;
using namespace tolvane;
using wintunnel::ServiceExit;
using wintunnel::ServiceStep;

namespace {

QString text(const std::vector<wgquick::Prefix>& prefixes) {
    QStringList out;
    for (const wgquick::Prefix& prefix : prefixes)
        out << QString::fromStdString(wgquick::formatPrefix(prefix));
    return out.join(u' ');
}

QString text(const std::vector<wgquick::Address>& addresses) {
    QStringList out;
    for (const wgquick::Address& address : addresses)
        out << QString::fromStdString(wgquick::formatAddress(address));
    return out.join(u' ');
}

} // namespace

class TestTunnelProtocol : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The name becomes a service, an adapter and a pipe name: nothing that could reach into a
    // path or another name's space.
    void serviceNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("valid");
        QTest::newRow("product name") << u"TolvaneVPN"_s << true;
        QTest::newRow("thirty-two characters") << QString(32, u'a') << true;
        QTest::newRow("thirty-three characters") << QString(33, u'a') << false;
        QTest::newRow("all the signs allowed") << u"a_b=c+d.e-f"_s << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("dot") << u"."_s << false;
        QTest::newRow("dot dot") << u".."_s << false;
        QTest::newRow("backslash") << u"a\\b"_s << false;
        QTest::newRow("slash") << u"a/b"_s << false;
        QTest::newRow("space") << u"Tolvane VPN"_s << false;
        QTest::newRow("non-ASCII letter") << u"Tolvané"_s << false;
        QTest::newRow("NUL") << u"a\u0000b"_s << false;
    }

    void serviceNames() {
        QFETCH(QString, name);
        QFETCH(bool, valid);
        QCOMPARE(wintunnel::isValidServiceName(name.toStdWString()), valid);
    }

    void statusPipeUnderTheAdministratorsPrefix() {
        QCOMPARE(QString::fromStdWString(wintunnel::statusPipeName(L"TolvaneVPN")),
                 uR"(\\.\pipe\ProtectedPrefix\Administrators\TolvaneVPN\TolvaneVPN)"_s);
    }

    // One GUID per name whatever its letter case, different for another name, and a well-formed
    // name-based GUID.
    void adapterGuidFollowsTheName() {
        const auto guid = wintunnel::adapterGuid(L"TolvaneVPN");
        QVERIFY(guid == wintunnel::adapterGuid(L"TolvaneVPN"));
        QVERIFY(guid == wintunnel::adapterGuid(L"tolvanevpn"));
        QVERIFY(!(guid == wintunnel::adapterGuid(L"TolvaneVPN2")));
        QVERIFY(!(guid == wintunnel::adapterGuid(L"Tolvane")));
        QCOMPARE(guid.data3 >> 12, 8);        // version 8
        QCOMPARE(guid.data4[0] & 0xC0, 0x80); // RFC 4122 variant
    }

    void serviceExitCodes_data() {
        QTest::addColumn<int>("step");
        QTest::addColumn<quint32>("systemError");
        QTest::newRow("configuration") << int(ServiceStep::configuration) << 0u;
        QTest::newRow("wireguard.dll missing") << int(ServiceStep::driverMissing) << 126u;
        QTest::newRow("adapter, access denied") << int(ServiceStep::adapter) << 5u;
        QTest::newRow("network, the largest error kept")
            << int(ServiceStep::networkSetup) << 0xFFFFu;
    }

    void serviceExitCodes() {
        QFETCH(int, step);
        QFETCH(quint32, systemError);
        const ServiceExit exit{ServiceStep(step), systemError};
        QCOMPARE(wintunnel::decodeServiceExit(wintunnel::encodeServiceExit(exit)), exit);
    }

    // A code this service never sets is no step of its own: the whole code is kept.
    void foreignExitCodes() {
        for (const quint32 code : {0u, 2u, 12u, 0xFFu, 0x80070005u, 0x54000000u, 0x540000FFu}) {
            const ServiceExit exit = wintunnel::decodeServiceExit(code);
            QCOMPARE(exit.step, ServiceStep::unexpected);
            QCOMPARE(exit.systemError, code);
        }
    }

    void statusAnswerRoundTrip() {
        const wintunnel::StatusAnswer answer{std::numeric_limits<std::uint64_t>::max(), 42,
                                             133000000000000000ull, 3};
        const auto bytes = wintunnel::encodeStatusAnswer(answer);
        QCOMPARE(wintunnel::decodeStatusAnswer(bytes), answer);
    }

    void badStatusAnswers_data() {
        QTest::addColumn<QByteArray>("bytes");
        const auto encoded = wintunnel::encodeStatusAnswer({1, 2, 3, 1});
        const QByteArray good(reinterpret_cast<const char*>(encoded.data()), encoded.size());
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("cut short") << good.chopped(1);
        QTest::newRow("a byte more") << good + 'x';
        QTest::newRow("another version") << QByteArray(good).replace(3, 1, "2");
        QTest::newRow("the request echoed") << QByteArray("TVSTAT1\n");
    }

    void badStatusAnswers() {
        QFETCH(QByteArray, bytes);
        const std::span<const std::uint8_t> message(
            reinterpret_cast<const std::uint8_t*>(bytes.constData()), size_t(bytes.size()));
        QVERIFY(!wintunnel::decodeStatusAnswer(message));
    }

    void onlyTheExactRequestIsOne() {
        const auto request = wintunnel::kStatusRequest;
        QVERIFY(wintunnel::isStatusRequest(request));
        QVERIFY(!wintunnel::isStatusRequest(std::span(request).first(7)));
        std::array<std::uint8_t, 9> longer{};
        std::copy(request.begin(), request.end(), longer.begin());
        QVERIFY(!wintunnel::isStatusRequest(longer));
    }

    void driverTimesAsUnixSeconds_data() {
        QTest::addColumn<quint64>("fileTime");
        QTest::addColumn<qint64>("seconds");
        QTest::newRow("never") << quint64(0) << qint64(0);
        QTest::newRow("the Unix epoch") << quint64(116444736000000000ull) << qint64(1);
        QTest::newRow("2024-01-01 00:00:00 UTC, and a fraction")
            << quint64(133485408009999999ull) << qint64(1704067200);
        QTest::newRow("before 1970, yet a handshake") << quint64(1) << qint64(1);
    }

    void driverTimesAsUnixSeconds() {
        QFETCH(quint64, fileTime);
        QFETCH(qint64, seconds);
        QCOMPARE(wintunnel::unixSecondsOf(fileTime), seconds);
    }

    // Every allowed IP once as a route; the families the interface carries and which of them
    // it carries entirely; resolvers by family; WireGuard's MTU when the text sets none.
    void networkPlan_data() {
        QTest::addColumn<QString>("interfaceLines");
        QTest::addColumn<QString>("allowedIps");
        QTest::addColumn<QString>("addresses");
        QTest::addColumn<QString>("routes");
        QTest::addColumn<QString>("dns");
        QTest::addColumn<int>("mtu");
        QTest::addColumn<QString>("families"); // used v4, v6; default route v4, v6
        QTest::newRow("the client's full tunnel")
            << u"Address = 10.77.0.2/32\nDNS = 10.77.0.1, 10.77.0.53\nMTU = 1420\n"_s
            << u"0.0.0.0/0, ::/0"_s << u"10.77.0.2/32"_s << u"0.0.0.0/0 ::/0"_s
            << u"10.77.0.1 10.77.0.53 |"_s << 1420 << u"4 6 d4 d6"_s;
        QTest::newRow("a split tunnel, each route once")
            << u"Address = 10.77.0.2/32\n"_s << u"10.1.2.3/16, 10.1.0.0/16, 192.0.2.1"_s
            << u"10.77.0.2/32"_s << u"10.1.0.0/16 192.0.2.1/32"_s << u"|"_s << 1420 << u"4"_s;
        QTest::newRow("an IPv6 address and resolver, an IPv4 route")
            << u"Address = fd00::2/128\nDNS = fd00::53, 10.77.0.1\nMTU = 1280\n"_s
            << u"10.0.0.0/8"_s << u"fd00::2/128"_s << u"10.0.0.0/8"_s << u"10.77.0.1 | fd00::53"_s
            << 1280 << u"4 6"_s;
    }

    void networkPlan() {
        QFETCH(QString, interfaceLines);
        QFETCH(QString, allowedIps);
        QFETCH(QString, addresses);
        QFETCH(QString, routes);
        QFETCH(QString, dns);
        QFETCH(int, mtu);
        QFETCH(QString, families);
        const QString config = u"[Interface]\n"
                               u"PrivateKey = dwdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LCo=\n"_s +
                               interfaceLines +
                               u"[Peer]\n"
                               u"PublicKey = 3p7bfXt9wbTTW2HC7OQ1Nz+DQ8hbeGdNrfx+FG+IK08=\n"
                               u"Endpoint = 203.0.113.7:51820\n"
                               u"AllowedIPs = "_s +
                               allowedIps + u'\n';
        const wintunnel::NetworkPlan plan =
            wintunnel::planNetwork(wgquick::parse(config.toStdString()));
        QCOMPARE(text(plan.addresses), addresses);
        QCOMPARE(text(plan.routes), routes);
        QCOMPARE((text(plan.dnsV4) + u" | "_s + text(plan.dnsV6)).trimmed(), dns);
        QCOMPARE(plan.mtu, mtu);
        QStringList seen;
        if (plan.usesV4)
            seen << u"4"_s;
        if (plan.usesV6)
            seen << u"6"_s;
        if (plan.defaultRouteV4)
            seen << u"d4"_s;
        if (plan.defaultRouteV6)
            seen << u"d6"_s;
        QCOMPARE(seen.join(u' '), families);
    }
};

QTEST_GUILESS_MAIN(TestTunnelProtocol)
#include "tst_tunnel_protocol.moc"

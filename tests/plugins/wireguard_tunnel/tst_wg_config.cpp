#include "uapi.h"
#include "wg_config.h"
#include "wg_quick.h"

#include <QtTest>

#include <arpa/inet.h>

#include <limits>

using namespace Qt::StringLiterals;
using tolvane::wg::Config;
using tolvane::wg::ConfigError;
using tolvane::wg::parseConfig;

namespace {

// RFC 7748's Alice and Bob keys, in the Base64 form configuration files use.
const QString alicePrivate = u"dwdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LCo="_s;
const QString bobPublic = u"3p7bfXt9wbTTW2HC7OQ1Nz+DQ8hbeGdNrfx+FG+IK08="_s;

// The text the tunnel controller renders, with replaceable lines.
QString clientText(const QString& interfaceExtra = {}, const QString& peerExtra = {}) {
    return u"[Interface]\n"
           u"PrivateKey = %1\n"
           u"Address = 10.77.0.2/32\n"
           u"DNS = 10.77.0.1, 10.77.0.53\n"
           u"MTU = 1420\n"_s.arg(alicePrivate) +
           interfaceExtra +
           u"\n[Peer]\n"
           u"PublicKey = %1\n"
           u"Endpoint = vpn-1.example.net:51820\n"
           u"AllowedIPs = 0.0.0.0/0, ::/0\n"
           u"PersistentKeepalive = 25\n"_s.arg(bobPublic) +
           peerExtra;
}

QString replaced(QString text, const QString& from, const QString& to) {
    Q_ASSERT(text.contains(from));
    return text.replace(from, to);
}

} // namespace

class TstWgConfig : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void clientTextParses() {
        const Config config = parseConfig(clientText());
        QCOMPARE(config.privateKey.hex(),
                 "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"_ba);
        QCOMPARE(config.addresses.size(), 1);
        QCOMPARE(config.addresses[0].text(), u"10.77.0.2/32"_s);
        QCOMPARE(config.dns, (QList<QString>{u"10.77.0.1"_s, u"10.77.0.53"_s}));
        QCOMPARE(config.mtu, 1420);
        QCOMPARE(config.peers.size(), 1);
        const auto& peer = config.peers[0];
        QCOMPARE(peer.publicKey.hex(),
                 "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"_ba);
        QCOMPARE(peer.endpointHost, u"vpn-1.example.net"_s);
        QCOMPARE(peer.endpointPort, 51820);
        QCOMPARE(peer.persistentKeepalive, 25);
        QVERIFY(config.routesAllV4());
        QVERIFY(config.routesAllV6());
    }

    void goodTexts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("endpointHost");
        QTest::addColumn<QString>("allowedIps");

        const QString base = clientText();
        QTest::newRow("as rendered") << base << u"vpn-1.example.net"_s << u"0.0.0.0/0 ::/0"_s;
        QTest::newRow("IPv4 endpoint") << replaced(base, u"vpn-1.example.net:"_s, u"203.0.113.7:"_s)
                                       << u"203.0.113.7"_s << u"0.0.0.0/0 ::/0"_s;
        QTest::newRow("bracketed IPv6 endpoint")
            << replaced(base, u"vpn-1.example.net:"_s, u"[2001:DB8::7]:"_s) << u"2001:db8::7"_s
            << u"0.0.0.0/0 ::/0"_s;
        QTest::newRow("bare IPv6 endpoint, port after the last colon")
            << replaced(base, u"vpn-1.example.net:"_s, u"2001:db8::7:"_s) << u"2001:db8::7"_s
            << u"0.0.0.0/0 ::/0"_s;
        QTest::newRow("host bits of allowed prefixes cleared")
            << replaced(base, u"0.0.0.0/0, ::/0"_s, u"10.1.2.3/16, fd00::1:2/112, 192.0.2.1"_s)
            << u"vpn-1.example.net"_s << u"10.1.0.0/16 fd00::1:0/112 192.0.2.1/32"_s;
        QTest::newRow("comments, blank lines, other spacing and case")
            << u"# tunnel\n[Interface]\nprivatekey=%1 # key\n\naddress=10.0.0.2/24,fd00::2/64\n"
               u"[Peer]\npublickey =%2\nendpoint= 198.51.100.1:443\npersistentkeepalive = off\n"_s
                   .arg(alicePrivate, bobPublic)
            << u"198.51.100.1"_s << QString();
    }

    void goodTexts() {
        QFETCH(QString, text);
        QFETCH(QString, endpointHost);
        QFETCH(QString, allowedIps);
        const Config config = parseConfig(text);
        QCOMPARE(config.peers[0].endpointHost, endpointHost);
        QStringList prefixes;
        for (const auto& prefix : config.peers[0].allowedIps)
            prefixes << prefix.text();
        QCOMPARE(prefixes.join(u' '), allowedIps);
    }

    void badTexts_data() {
        QTest::addColumn<QString>("text");
        const QString base = clientText();

        QTest::newRow("line feed smuggled through a value repeats a setting")
            << replaced(base, u"0.0.0.0/0, ::/0"_s, u"0.0.0.0/0\nEndpoint = 203.0.113.9:51820"_s);
        QTest::newRow("line feed smuggled through a value adds a setting")
            << replaced(base, u"MTU = 1420"_s, u"MTU = 1420\nPostUp = touch /tmp/owned"_s);
        QTest::newRow("line feed smuggled through a value adds a peer") << clientText(
            {}, u"[Peer]\nPublicKey = %1\nEndpoint = 203.0.113.9:1\n"_s.arg(bobPublic));
        QTest::newRow("carriage return") << replaced(base, u"MTU = 1420\n"_s, u"MTU = 1420\r\n"_s);
        QTest::newRow("NUL in a value") << replaced(base, u"10.77.0.53"_s, u"10.77.0.53\u0000"_s);
        QTest::newRow("tab") << replaced(base, u"MTU = 1420"_s, u"MTU =\t1420"_s);
        QTest::newRow("bad Base64 character")
            << replaced(base, alicePrivate, u"dwdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25L*o="_s);
        QTest::newRow("key of 31 bytes")
            << replaced(base, bobPublic, QString::fromLatin1(QByteArray(31, 'k').toBase64()));
        QTest::newRow("key without padding") << replaced(base, bobPublic, bobPublic.chopped(1));
        QTest::newRow("non-canonical key bits")
            << replaced(base, bobPublic, u"3p7bfXt9wbTTW2HC7OQ1Nz+DQ8hbeGdNrfx+FG+IK09="_s);
        QTest::newRow("missing [Peer]") << base.left(base.indexOf(u"[Peer]"_s));
        QTest::newRow("missing [Interface]") << base.mid(base.indexOf(u"[Peer]"_s));
        QTest::newRow("missing PrivateKey")
            << replaced(base, u"PrivateKey = %1\n"_s.arg(alicePrivate), QString());
        QTest::newRow("missing Address")
            << replaced(base, u"Address = 10.77.0.2/32\n"_s, QString());
        QTest::newRow("missing Endpoint")
            << replaced(base, u"Endpoint = vpn-1.example.net:51820\n"_s, QString());
        QTest::newRow("unknown section") << replaced(base, u"[Peer]"_s, u"[Peers]"_s);
        QTest::newRow("setting before a section") << u"MTU = 1420\n"_s + base;
        QTest::newRow("not key = value") << replaced(base, u"MTU = 1420"_s, u"MTU 1420"_s);
        QTest::newRow("address without a valid prefix")
            << replaced(base, u"10.77.0.2/32"_s, u"10.77.0.2/33"_s);
        QTest::newRow("address not an address")
            << replaced(base, u"10.77.0.2/32"_s, u"10.77.0.256/32"_s);
        QTest::newRow("short-form address") << replaced(base, u"10.77.0.2/32"_s, u"10.77.2/32"_s);
        QTest::newRow("prefix with sign") << replaced(base, u"10.77.0.2/32"_s, u"10.77.0.2/+8"_s);
        QTest::newRow("DNS host name") << replaced(base, u"10.77.0.53"_s, u"dns.example"_s);
        QTest::newRow("empty DNS entry")
            << replaced(base, u"10.77.0.1, 10.77.0.53"_s, u"10.77.0.1,"_s);
        QTest::newRow("MTU not a number") << replaced(base, u"MTU = 1420"_s, u"MTU = 14x0"_s);
        QTest::newRow("MTU out of range") << replaced(base, u"MTU = 1420"_s, u"MTU = 99999"_s);
        QTest::newRow("endpoint without port")
            << replaced(base, u"vpn-1.example.net:51820"_s, u"vpn-1.example.net"_s);
        QTest::newRow("endpoint port zero")
            << replaced(base, u"vpn-1.example.net:51820"_s, u"vpn-1.example.net:0"_s);
        QTest::newRow("endpoint port too large")
            << replaced(base, u"vpn-1.example.net:51820"_s, u"vpn-1.example.net:65536"_s);
        QTest::newRow("endpoint host with a space")
            << replaced(base, u"vpn-1.example.net:51820"_s, u"vpn 1.example.net:51820"_s);
        QTest::newRow("endpoint host with an option-like name")
            << replaced(base, u"vpn-1.example.net:51820"_s, u"-vpn.example.net:51820"_s);
        QTest::newRow("keepalive negative")
            << replaced(base, u"PersistentKeepalive = 25"_s, u"PersistentKeepalive = -1"_s);
        QTest::newRow("unknown interface setting") << clientText(u"Table = off\n"_s);
        QTest::newRow("preshared key not supported")
            << clientText({}, u"PresharedKey = %1\n"_s.arg(bobPublic));
        QTest::newRow("non-ASCII") << replaced(base, u"vpn-1"_s, u"vpn-\u00e9"_s);
    }

    void badTexts() {
        QFETCH(QString, text);
        QVERIFY_THROWS_EXCEPTION(ConfigError, parseConfig(text));
    }

    // The error text never repeats a value, so a key in a malformed line cannot leak.
    void errorsDoNotEchoValues() {
        const QString text =
            replaced(clientText(), u"MTU = 1420"_s, u"MTU = %1x"_s.arg(alicePrivate));
        try {
            parseConfig(text);
            QFAIL("accepted");
        } catch (const ConfigError& error) {
            const QString message = QString::fromUtf8(error.what());
            QVERIFY(!message.contains(alicePrivate.left(20)));
            QVERIFY(message.contains(u"MTU"_s));
        }
    }

    void setRequestCarriesHexKeysAndRoutes() {
        Config config =
            parseConfig(replaced(clientText(), u"vpn-1.example.net:"_s, u"[2001:db8::7]:"_s));
        const QByteArray request = tolvane::wg::buildSetRequest(config, 51820);
        QCOMPARE(request,
                 "set=1\n"
                 "private_key=77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a\n"
                 "fwmark=51820\n"
                 "replace_peers=true\n"
                 "public_key=de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f\n"
                 "endpoint=[2001:db8::7]:51820\n"
                 "persistent_keepalive_interval=25\n"
                 "replace_allowed_ips=true\n"
                 "allowed_ip=0.0.0.0/0\n"
                 "allowed_ip=::/0\n"
                 "\n"_ba);
    }

    void getAnswer_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<qint64>("handshake");
        QTest::addColumn<quint64>("rx");
        QTest::addColumn<quint64>("tx");
        QTest::newRow("two peers summed, newest handshake")
            << "private_key=00\nlisten_port=4000\npublic_key=aa\nlast_handshake_time_sec=100\n"
               "rx_bytes=10\ntx_bytes=20\nallowed_ip=0.0.0.0/0\npublic_key=bb\n"
               "last_handshake_time_sec=250\nrx_bytes=5\ntx_bytes=7\nerrno=0\n\n"_ba
            << qint64(250) << quint64(15) << quint64(27);
        QTest::newRow("no handshake yet")
            << "private_key=00\npublic_key=aa\nlast_handshake_time_sec=0\nrx_bytes=0\n"
               "tx_bytes=148\nerrno=0\n\n"_ba
            << qint64(0) << quint64(0) << quint64(148);
        QTest::newRow("sum past the range stays at the top")
            << "public_key=aa\ntx_bytes=18446744073709551615\npublic_key=bb\ntx_bytes=100\n"
               "rx_bytes=1\nerrno=0\n\n"_ba
            << qint64(0) << quint64(1) << std::numeric_limits<quint64>::max();
    }

    void getAnswer() {
        QFETCH(QByteArray, answer);
        QFETCH(qint64, handshake);
        QFETCH(quint64, rx);
        QFETCH(quint64, tx);
        const auto status = tolvane::wg::parseGetAnswer(answer);
        QCOMPARE(status.lastHandshakeSec, handshake);
        QCOMPARE(status.rxBytes, rx);
        QCOMPARE(status.txBytes, tx);
    }

    // Only a well-formed errno=0 is success: a garbled number is no zero.
    void answerErrors_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("setAnswer");
        QTest::newRow("get, daemon error") << "errno=-22\n\n"_ba << false;
        QTest::newRow("get, cut short") << "rx_bytes=1\n"_ba << false;
        QTest::newRow("get, errno not a number") << "rx_bytes=1\nerrno=-2\xff"
                                                    "2\n\n"_ba
                                                 << false;
        QTest::newRow("set, cut short") << "\n"_ba << true;
        QTest::newRow("set, errno not a number") << "errno=none\n\n"_ba << true;
        QTest::newRow("set, errno past int") << "errno=99999999999\n\n"_ba << true;
    }

    void answerErrors() {
        QFETCH(QByteArray, answer);
        QFETCH(bool, setAnswer);
        if (setAnswer)
            QVERIFY_THROWS_EXCEPTION(tolvane::wg::UapiError, tolvane::wg::parseSetAnswer(answer));
        else
            QVERIFY_THROWS_EXCEPTION(tolvane::wg::UapiError, tolvane::wg::parseGetAnswer(answer));
    }

    // The shared reader of address literals stands in for inet_pton and inet_ntop: the Windows
    // service has neither with these rules, and the Linux tunnel must read what it always read.
    void addressesReadAsTheCLibraryReadsThem_data() {
        QTest::addColumn<QByteArray>("text");
        // Space-separated, then the two that a space cannot show.
        const QList<QByteArray> texts =
            QByteArray(
                "10.77.0.2 0.0.0.0 255.255.255.255 256.1.1.1 01.2.3.4 1.2.3.04 1.2.3 1.2.3.4. "
                "1..2.3 0x1.2.3.4 :: ::1 ::2 1:: ::2:3 ::0.0.0.2 ::0.0.1.0 ::ffff:1.2.3.4 "
                "::FFFF:1.2.3.4 ::ffff:0:1.2.3.4 ::0:ffff:1.2.3.4 1:0:0:2:0:0:0:3 "
                "1:0:2:0:3:0:4:0 0:0:0:0:0:1:0:0 1:2:3:4:5:6:7:: ::1:2:3:4:5:6:7 "
                "1:2:3:4:5:6:7:8 1:2:3:4:5:6:7:8:: ::1:2:3:4:5:6:7:8 1:2:3:4:5:6:1.2.3.4 "
                "1::2:3:4:5:6:7 ::1.2.3.4:5 1:::2 :1:: 1: : 12345:: fd00::1:2 2001:DB8::7 "
                "1:2:3:4:5:6:7:1.2.3.4 ::1.2.3 ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255 "
                "0000:0000:0000:0000:0000:0000:0000:0001 g::1 ::%1")
                .trimmed()
                .split(' ') +
            QList<QByteArray>{" 1.2.3.4", ""};
        for (const QByteArray& text : texts)
            QTest::newRow(text.isEmpty() ? "empty" : text.constData()) << text;
    }

    void addressesReadAsTheCLibraryReadsThem() {
        QFETCH(QByteArray, text);
        unsigned char raw[16] = {};
        char out[INET6_ADDRSTRLEN] = {};
        std::optional<std::string> expected;
        if (inet_pton(AF_INET, text.constData(), raw) == 1)
            expected = inet_ntop(AF_INET, raw, out, sizeof out);
        else if (inet_pton(AF_INET6, text.constData(), raw) == 1)
            expected = inet_ntop(AF_INET6, raw, out, sizeof out);
        const auto address =
            tolvane::wgquick::parseAddress(std::string_view(text.constData(), size_t(text.size())));
        QCOMPARE(address.has_value(), expected.has_value());
        if (address)
            QCOMPARE(tolvane::wgquick::formatAddress(*address), *expected);
    }

    void interfaceNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("valid");
        QTest::newRow("product name") << u"TolvaneVPN"_s << true;
        QTest::newRow("fifteen characters") << u"tv-c12345678901"_s << true;
        QTest::newRow("sixteen characters") << u"tv-c123456789012"_s << false;
        QTest::newRow("slash") << u"tv/../x"_s << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("space") << u"tv c"_s << false;
    }

    void interfaceNames() {
        QFETCH(QString, name);
        QFETCH(bool, valid);
        QCOMPARE(tolvane::wg::isValidInterfaceName(name), valid);
    }
};

QTEST_GUILESS_MAIN(TstWgConfig)
#include "tst_wg_config.moc"

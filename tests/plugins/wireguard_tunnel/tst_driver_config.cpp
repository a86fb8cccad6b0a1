// WireGuard's Windows driver configuration buffer, built from a configuration text and read back
// as the driver answers it: the records where the driver's header puts them, and every buffer
// that does not add up refused.

#include "driver_config.h"
#include "wg_quick.h"

#include <QtTest>

#include <cstring>
#include <limits>

using namespace Qt::StringLiterals;
using namespace tolvane;
using wgnt::DriverConfigError;

namespace {

const char* const kText = "[Interface]\n"
                          "PrivateKey = dwdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LCo=\n"
                          "Address = 10.77.0.2/32\n"
                          "[Peer]\n"
                          "PublicKey = 3p7bfXt9wbTTW2HC7OQ1Nz+DQ8hbeGdNrfx+FG+IK08=\n"
                          "Endpoint = vpn.example.net:51820\n"
                          "AllowedIPs = 0.0.0.0/0, fd00::1:2/112\n"
                          "PersistentKeepalive = 25\n";

wgquick::Settings settings(std::string text = kText) {
    return wgquick::parse(text);
}

wgnt::Endpoint endpoint(const char* address, std::uint16_t port) {
    return {*wgquick::parseAddress(address), port};
}

template <class T>
T at(const wgnt::DriverBuffer& buffer, size_t offset) {
    T value;
    std::memcpy(&value, buffer.data() + offset, sizeof value);
    return value;
}

QByteArray bytesOf(const wgnt::DriverBuffer& buffer) {
    return QByteArray(reinterpret_cast<const char*>(buffer.data()), qsizetype(buffer.size()));
}

std::span<const std::uint8_t> span(const QByteArray& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()), size_t(bytes.size())};
}

template <class T>
void put(QByteArray& bytes, qsizetype offset, T value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

} // namespace

class TestDriverConfig : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each field at the place WireGuard's header gives it, in the driver's byte order, with the
    // flags the driver needs to replace what it had.
    void recordsAtTheDriversPlaces() {
        const wgquick::Settings parsed = settings();
        const auto remote = endpoint("203.0.113.7", 51820);
        const wgnt::DriverBuffer buffer = wgnt::buildDriverConfig(parsed, {&remote, 1});
        QCOMPARE(buffer.size(), size_t(80 + 136 + 2 * 24));
        QCOMPARE(reinterpret_cast<std::uintptr_t>(buffer.data()) % 8, 0u);

        QCOMPARE(at<std::uint32_t>(buffer, 0), 0x2u | 0x8u); // private key, replace peers
        QCOMPARE(at<std::uint16_t>(buffer, 4), 0);           // any listen port
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(buffer.data() + 6), 32).toHex(),
                 "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"_ba);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(buffer.data() + 38), 32),
                 QByteArray(32, '\0')); // the driver works out the public key
        QCOMPARE(at<std::uint32_t>(buffer, 72), 1u);

        const size_t peer = 80;
        // public key, keepalive, endpoint, replace allowed IPs
        QCOMPARE(at<std::uint32_t>(buffer, peer), 0x1u | 0x4u | 0x8u | 0x20u);
        QCOMPARE(at<std::uint32_t>(buffer, peer + 4), 0u);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(buffer.data() + peer + 8), 32).toHex(),
                 "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"_ba);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(buffer.data() + peer + 40), 32),
                 QByteArray(32, '\0'));
        QCOMPARE(at<std::uint16_t>(buffer, peer + 72), 25);
        QCOMPARE(at<std::uint16_t>(buffer, peer + 76), 2);           // AF_INET
        QCOMPARE(at<std::uint16_t>(buffer, peer + 78), 0x6CCA);      // 51820, network order
        QCOMPARE(at<std::uint32_t>(buffer, peer + 80), 0x077100CBu); // 203.0.113.7
        QCOMPARE(at<std::uint64_t>(buffer, peer + 104), 0u);
        QCOMPARE(at<std::uint32_t>(buffer, peer + 128), 2u);

        const size_t v4 = peer + 136;
        QCOMPARE(at<std::uint32_t>(buffer, v4), 0u);
        QCOMPARE(at<std::uint16_t>(buffer, v4 + 16), 2);
        QCOMPARE(at<std::uint8_t>(buffer, v4 + 18), 0);
        QCOMPARE(at<std::uint32_t>(buffer, v4 + 20), 0u); // added, not removed
        const size_t v6 = v4 + 24;
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(buffer.data() + v6), 16).toHex(),
                 "fd000000000000000000000000010000"_ba);  // host bits cleared
        QCOMPARE(at<std::uint16_t>(buffer, v6 + 16), 23); // Windows' AF_INET6
        QCOMPARE(at<std::uint8_t>(buffer, v6 + 18), 112);
    }

    void ipv6EndpointAndNoKeepalive() {
        std::string text = kText;
        text.erase(text.find("PersistentKeepalive"));
        const auto remote = endpoint("2001:db8::7", 443);
        const wgnt::DriverBuffer buffer = wgnt::buildDriverConfig(settings(text), {&remote, 1});
        QCOMPARE(at<std::uint32_t>(buffer, 80) & 0x4u, 0u);
        QCOMPARE(at<std::uint16_t>(buffer, 80 + 76), 23);
        QCOMPARE(at<std::uint16_t>(buffer, 80 + 78), 0xBB01);
        QCOMPARE(at<std::uint32_t>(buffer, 80 + 80), 0u); // flow information
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(buffer.data() + 80 + 84), 16).toHex(),
                 "20010db8000000000000000000000007"_ba);
        QCOMPARE(at<std::uint32_t>(buffer, 80 + 100), 0u); // scope
    }

    // What the builder writes, the reader reads as the same peers, without the private key.
    void readsBackWhatWasBuilt() {
        const wgquick::Settings parsed = settings();
        const auto remote = endpoint("2001:db8::7", 51820);
        const wgnt::DriverBuffer buffer = wgnt::buildDriverConfig(parsed, {&remote, 1});
        const wgnt::DriverState state = wgnt::readDriverConfig(buffer.bytes());
        QCOMPARE(state.flags, 0xAu);
        QCOMPARE(state.peers.size(), size_t(1));
        const wgnt::PeerState& peer = state.peers[0];
        QVERIFY(peer.publicKey == parsed.peers[0].publicKey);
        QVERIFY(peer.endpoint == remote);
        QCOMPARE(peer.persistentKeepalive, 25);
        QVERIFY(peer.allowedIps == parsed.peers[0].allowedIps);
    }

    void oneEndpointPerPeer() {
        QVERIFY_THROWS_EXCEPTION(DriverConfigError, wgnt::buildDriverConfig(settings(), {}));
    }

    // The driver's answer: counters in each peer, summed without wrapping, the newest handshake.
    void totalsOverThePeers() {
        const wgquick::Settings parsed = settings();
        const auto remote = endpoint("203.0.113.7", 51820);
        QByteArray bytes = bytesOf(wgnt::buildDriverConfig(parsed, {&remote, 1}));
        // A second peer, copied from the first, and the count raised.
        bytes += bytes.mid(80);
        put<std::uint32_t>(bytes, 72, 2);
        const qsizetype second = 80 + 136 + 48;
        put<std::uint64_t>(bytes, 80 + 104, std::numeric_limits<std::uint64_t>::max() - 5);
        put<std::uint64_t>(bytes, 80 + 112, 100);
        put<std::uint64_t>(bytes, 80 + 120, 133000000000000000ull);
        put<std::uint64_t>(bytes, second + 104, 10);
        put<std::uint64_t>(bytes, second + 112, 23);
        put<std::uint64_t>(bytes, second + 120, 133000000000000007ull);
        put<std::uint32_t>(bytes, 80 + 4, 1); // the driver's protocol version where set has 0
        const wgnt::DriverTotals totals = wgnt::totalsOf(wgnt::readDriverConfig(span(bytes)));
        QCOMPARE(totals.peers, 2u);
        QCOMPARE(totals.txBytes, std::numeric_limits<std::uint64_t>::max());
        QCOMPARE(totals.rxBytes, 123u);
        QCOMPARE(totals.lastHandshake, 133000000000000007ull);
    }

    // A buffer whose counts, families, prefix lengths or flags do not hold is refused whole.
    void badBuffersAreRefused_data() {
        QTest::addColumn<QByteArray>("bytes");
        const auto remote = endpoint("203.0.113.7", 51820);
        const QByteArray good = bytesOf(wgnt::buildDriverConfig(settings(), {&remote, 1}));
        const auto changed = [&](qsizetype offset, auto value) {
            QByteArray bytes = good;
            put(bytes, offset, value);
            return bytes;
        };
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("shorter than the interface") << good.left(79);
        QTest::newRow("cut inside the peer") << good.left(80 + 100);
        QTest::newRow("cut inside an allowed IP") << good.chopped(1);
        QTest::newRow("a byte more than the records") << good + '\0';
        QTest::newRow("one peer more than there is") << changed(72, std::uint32_t{2});
        QTest::newRow("no peer where one is") << changed(72, std::uint32_t{0});
        QTest::newRow("peers past any configuration") << changed(72, std::uint32_t{0xFFFFFFFF});
        QTest::newRow("allowed IPs past the buffer") << changed(80 + 128, std::uint32_t{3});
        QTest::newRow("allowed IPs that would overflow")
            << changed(80 + 128, std::uint32_t{0xFFFFFFFF});
        QTest::newRow("unknown interface flag") << changed(0, std::uint32_t{0x1A});
        QTest::newRow("unknown peer flag") << changed(80, std::uint32_t{0x12D});
        QTest::newRow("unknown endpoint family") << changed(80 + 76, std::uint16_t{10});
        QTest::newRow("unknown allowed-IP family") << changed(80 + 136 + 16, std::uint16_t{10});
        QTest::newRow("IPv4 prefix longer than 32") << changed(80 + 136 + 18, std::uint8_t{33});
        QTest::newRow("IPv6 prefix longer than 128")
            << changed(80 + 136 + 24 + 18, std::uint8_t{129});
        QTest::newRow("unknown allowed-IP flag") << changed(80 + 136 + 20, std::uint32_t{2});
    }

    void badBuffersAreRefused() {
        QFETCH(QByteArray, bytes);
        QVERIFY_THROWS_EXCEPTION(DriverConfigError, wgnt::readDriverConfig(span(bytes)));
    }

    // A peer the driver knows no endpoint for yet reads as one without it; the buffer need not
    // be aligned.
    void endpointNotKnownYet() {
        const auto remote = endpoint("203.0.113.7", 51820);
        QByteArray bytes =
            u"x"_s.toLatin1() + bytesOf(wgnt::buildDriverConfig(settings(), {&remote, 1}));
        put<std::uint16_t>(bytes, 1 + 80 + 76, 0);
        const wgnt::DriverState state = wgnt::readDriverConfig(span(bytes).subspan(1));
        QVERIFY(!state.peers.at(0).endpoint);
    }
};

QTEST_GUILESS_MAIN(TestDriverConfig)
#include "tst_driver_config.moc"

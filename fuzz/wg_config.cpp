// The tunnels' configuration parser. What it accepts renders back to a text that parses to the
// same configuration, holds no control character in a value, and becomes a daemon request of one
// "key=value" line per setting. Each line also goes to the shared address reader, which must read
// it as the C library does (it replaced inet_pton and inet_ntop there).

#include "wg_config.h"
#include "support/check.h"
#include "uapi.h"
#include "wg_quick.h"

#include <QSet>
#include <QStringList>

#include <arpa/inet.h>

using namespace Qt::StringLiterals;
using namespace tolvane::wg;

namespace {

QString base64(const Key& key) {
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(key.bytes.data()), 32).toBase64());
}

QString prefixes(const QList<IpPrefix>& list) {
    QStringList out;
    for (const IpPrefix& prefix : list)
        out << prefix.text();
    return out.join(u", "_s);
}

// The configuration in wg-quick's form, every setting it holds written once.
QString render(const Config& config) {
    QString text = u"[Interface]\nPrivateKey = "_s + base64(config.privateKey) + u'\n';
    text += u"Address = "_s + prefixes(config.addresses) + u'\n';
    if (!config.dns.isEmpty())
        text += u"DNS = "_s + QStringList(config.dns).join(u", "_s) + u'\n';
    if (config.mtu)
        text += u"MTU = "_s + QString::number(*config.mtu) + u'\n';
    for (const Peer& peer : config.peers) {
        text += u"\n[Peer]\nPublicKey = "_s + base64(peer.publicKey) + u'\n';
        if (!peer.allowedIps.isEmpty())
            text += u"AllowedIPs = "_s + prefixes(peer.allowedIps) + u'\n';
        const QString host =
            peer.endpointHost.contains(u':') ? u'[' + peer.endpointHost + u']' : peer.endpointHost;
        text += u"Endpoint = "_s + host + u':' + QString::number(peer.endpointPort) + u'\n';
        if (peer.persistentKeepalive)
            text +=
                u"PersistentKeepalive = "_s + QString::number(*peer.persistentKeepalive) + u'\n';
    }
    return text;
}

bool equal(const IpPrefix& a, const IpPrefix& b) {
    return a.v6 == b.v6 && a.address == b.address && a.length == b.length;
}

bool equal(const QList<IpPrefix>& a, const QList<IpPrefix>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const IpPrefix& x, const IpPrefix& y) { return equal(x, y); });
}

bool equal(const Config& a, const Config& b) {
    if (a.privateKey.bytes != b.privateKey.bytes || !equal(a.addresses, b.addresses) ||
        a.dns != b.dns || a.mtu != b.mtu || a.peers.size() != b.peers.size())
        return false;
    for (qsizetype i = 0; i < a.peers.size(); ++i) {
        const Peer& p = a.peers.at(i);
        const Peer& q = b.peers.at(i);
        if (p.publicKey.bytes != q.publicKey.bytes || !equal(p.allowedIps, q.allowedIps) ||
            p.endpointHost != q.endpointHost || p.endpointPort != q.endpointPort ||
            p.persistentKeepalive != q.persistentKeepalive)
            return false;
    }
    return true;
}

void checkValues(const Config& config) {
    for (const IpPrefix& prefix : config.addresses)
        FUZZ_CHECK(!fuzz::hasControl(prefix.address) &&
                       canonicalAddress(prefix.address) == prefix.address,
                   "addresses are canonical");
    for (const QString& server : config.dns)
        FUZZ_CHECK(canonicalAddress(server) == server, "resolvers are canonical addresses");
    for (const Peer& peer : config.peers) {
        FUZZ_CHECK(!fuzz::hasControl(peer.endpointHost) && !peer.endpointHost.contains(u' '),
                   "the endpoint host is one plain word");
        FUZZ_CHECK(peer.endpointPort > 0, "the endpoint has a port");
        for (const IpPrefix& prefix : peer.allowedIps)
            FUZZ_CHECK(canonicalAddress(prefix.address) == prefix.address,
                       "routed prefixes are canonical");
    }
}

// The daemon's protocol is line based: a value that held a line feed would add a setting.
void checkSetRequest(const Config& config) {
    static const QSet<QByteArray> keys{"set",
                                       "private_key",
                                       "fwmark",
                                       "replace_peers",
                                       "public_key",
                                       "endpoint",
                                       "persistent_keepalive_interval",
                                       "replace_allowed_ips",
                                       "allowed_ip"};
    const QByteArray request = buildSetRequest(config, 30326);
    FUZZ_CHECK(request.endsWith("\n\n"), "the request ends with a blank line");
    QList<QByteArray> lines = request.chopped(2).split('\n');
    qsizetype allowed = 0;
    for (const QByteArray& line : lines) {
        const qsizetype eq = line.indexOf('=');
        FUZZ_CHECK(eq > 0 && keys.contains(line.left(eq)), "every request line is a known key");
        FUZZ_CHECK(!fuzz::hasControl(line), "no request line holds a control character");
        allowed += line.startsWith("allowed_ip=") ? 1 : 0;
    }
    qsizetype expected = 0;
    for (const Peer& peer : config.peers)
        expected += peer.allowedIps.size();
    FUZZ_CHECK(allowed == expected, "one allowed_ip line per routed prefix");
}

void checkAddressReader(const QByteArray& input) {
    for (const QByteArray& line : input.split('\n')) {
        if (line.size() > 64 || line.contains('\0'))
            continue;
        unsigned char raw[16] = {};
        char out[INET6_ADDRSTRLEN] = {};
        std::optional<std::string> expected;
        if (inet_pton(AF_INET, line.constData(), raw) == 1)
            expected = inet_ntop(AF_INET, raw, out, sizeof out);
        else if (inet_pton(AF_INET6, line.constData(), raw) == 1)
            expected = inet_ntop(AF_INET6, raw, out, sizeof out);
        const auto address = tolvane::wgquick::parseAddress(
            std::string_view(line.constData(), std::size_t(line.size())));
        FUZZ_CHECK(address.has_value() == expected.has_value(),
                   "an address literal is accepted exactly when the C library accepts it");
        if (address)
            FUZZ_CHECK(tolvane::wgquick::formatAddress(*address) == *expected,
                       "an address reads back in the C library's canonical form");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    checkAddressReader(fuzz::bytes(data, size));
    const QString text = QString::fromUtf8(fuzz::bytes(data, size));
    Config config;
    try {
        config = parseConfig(text);
    } catch (const ConfigError&) {
        return 0;
    }
    checkValues(config);
    const QString rendered = render(config);
    Config again;
    try {
        again = parseConfig(rendered);
    } catch (const ConfigError& error) {
        std::fprintf(stderr, "rendered text refused: %s\n", error.what());
        FUZZ_CHECK(false, "an accepted configuration renders to a text the parser accepts");
    }
    FUZZ_CHECK(equal(config, again), "the rendered text parses to the same configuration");
    checkSetRequest(config);
    return 0;
}

// The session-answer checks that guard the configuration text: a session answer goes through
// VpnSessionConfig::fromJson and toWgQuickConfig. What they accept must be a configuration of
// exactly the expected lines, without a control character in any value, that the Linux tunnel's
// parser reads back to the session's own values.

#include "core/models/models.h"
#include "core/vpn/wg_config.h"
#include "support/check.h"
#include "wg_config.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

using namespace Qt::StringLiterals;
using namespace tolvane;

namespace {

// RFC 7748's Alice, as the key store would hand it over.
const QString privateKey = u"dwdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LCo="_s;

// The value of a "Key = value" line, or nothing when the line is not that setting.
std::optional<QString> setting(const QString& line, const QString& key) {
    const QString prefix = key + u" = "_s;
    if (!line.startsWith(prefix))
        return std::nullopt;
    return line.mid(prefix.size());
}

// The lines of the text in their fixed order; DNS and AllowedIPs only when their list has entries.
void checkShape(const QString& text, const VpnSessionConfig& config) {
    FUZZ_CHECK(text.endsWith(u'\n'), "the text ends with a line feed");
    QStringList lines = text.split(u'\n');
    lines.removeLast();
    for (const QString& line : lines)
        FUZZ_CHECK(!fuzz::hasControl(line), "no line holds a control character");

    QStringList keys{u"[Interface]"_s, u"PrivateKey"_s, u"Address"_s};
    if (!config.dns().isEmpty())
        keys << u"DNS"_s;
    keys << u"MTU"_s << QString() << u"[Peer]"_s << u"PublicKey"_s << u"Endpoint"_s;
    if (!config.allowedIps().isEmpty())
        keys << u"AllowedIPs"_s;
    keys << u"PersistentKeepalive"_s;
    FUZZ_CHECK(lines.size() == keys.size(), "one line per setting: no value added a line");
    for (qsizetype i = 0; i < keys.size(); ++i) {
        const QString& key = keys.at(i);
        if (key.isEmpty() || key.startsWith(u'['))
            FUZZ_CHECK(lines.at(i) == key, "section lines and the blank line are as written");
        else
            FUZZ_CHECK(setting(lines.at(i), key).has_value(), "settings come in their order");
    }
    FUZZ_CHECK(setting(lines.at(2), u"Address"_s) == config.assignedIp() + u"/32"_s,
               "the address is the assigned one with /32");
}

QString canonicalOrSame(const QString& text) {
    return wg::canonicalAddress(text).value_or(text);
}

// The tunnel's parser accepts the text and reads back what the session said.
void checkTunnelReadsIt(const QString& text, const VpnSessionConfig& config) {
    wg::Config parsed;
    try {
        parsed = wg::parseConfig(text);
    } catch (const wg::ConfigError& error) {
        std::fprintf(stderr, "tunnel parser: %s\n", error.what());
        FUZZ_CHECK(false, "the tunnel's parser accepts every text the checks let through");
    }
    FUZZ_CHECK(parsed.addresses.size() == 1 &&
                   parsed.addresses.first().text() == config.assignedIp() + u"/32"_s,
               "the tunnel address is the assigned one");
    QStringList dns;
    for (const QString& server : config.dns())
        dns << canonicalOrSame(server);
    FUZZ_CHECK(parsed.dns == dns, "the resolvers are the session's");
    FUZZ_CHECK(parsed.mtu == config.mtu(), "the MTU is the session's");
    FUZZ_CHECK(parsed.peers.size() == 1, "one peer");
    const wg::Peer& peer = parsed.peers.first();
    const QByteArray serverKey = QByteArray::fromBase64(config.serverPublicKey().toLatin1());
    FUZZ_CHECK(QByteArray(reinterpret_cast<const char*>(peer.publicKey.bytes.data()), 32) ==
                   serverKey,
               "the peer key is the server's");
    FUZZ_CHECK(peer.endpointHost == canonicalOrSame(config.endpointHost()) &&
                   peer.endpointPort == config.endpointPort(),
               "the endpoint is the session's");
    FUZZ_CHECK(peer.allowedIps.size() == config.allowedIps().size(), "every routed prefix arrives");
    FUZZ_CHECK(peer.persistentKeepalive == config.persistentKeepalive(),
               "the keepalive is the session's");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QJsonDocument doc = QJsonDocument::fromJson(fuzz::bytes(data, size));
    if (!doc.isObject())
        return 0;
    std::optional<VpnSessionConfig> config;
    QString text;
    try {
        config = VpnSessionConfig::fromJson(doc.object());
        text = toWgQuickConfig(*config, privateKey);
    } catch (const TypeError&) {
        return 0;
    } catch (const InvalidSessionConfig&) {
        return 0;
    }
    checkShape(text, *config);
    checkTunnelReadsIt(text, *config);
    return 0;
}

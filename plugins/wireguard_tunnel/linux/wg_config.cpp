#include "wg_config.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QStringList>

#include <arpa/inet.h>
#include <cstring>
#include <string.h>

using namespace Qt::StringLiterals;

namespace tolvane::wg {

namespace {

constexpr qsizetype maxConfigLength = 64 * 1024;

[[noreturn]] void fail(int line, const QString& what) {
    throw ConfigError(u"line %1: %2"_s.arg(line).arg(what).toStdString());
}

bool allDigits(const QString& text) {
    if (text.isEmpty() || text.size() > 9)
        return false;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

std::optional<int> parseNumber(const QString& text, int min, int max) {
    if (!allDigits(text))
        return std::nullopt;
    const int value = text.toInt();
    if (value < min || value > max)
        return std::nullopt;
    return value;
}

template <class K>
bool decodeKey(const QString& text, K& key) {
    // Canonical standard Base64 of 32 bytes: 43 characters and one "=".
    if (text.size() != 44 || !text.endsWith(u'='))
        return false;
    const QByteArray latin = text.toLatin1();
    auto decoded = QByteArray::fromBase64Encoding(latin, QByteArray::AbortOnBase64DecodingErrors);
    bool ok = decoded && decoded.decoded.size() == 32 && decoded.decoded.toBase64() == latin;
    if (ok)
        std::memcpy(key.bytes.data(), decoded.decoded.constData(), 32);
    if (decoded.decoded.size() > 0)
        explicit_bzero(decoded.decoded.data(), size_t(decoded.decoded.size()));
    return ok;
}

std::optional<IpPrefix> parsePrefix(const QString& text, bool clearHostBits) {
    const qsizetype slash = text.indexOf(u'/');
    const QString addressText = slash < 0 ? text : text.left(slash);
    bool v6 = false;
    const auto address = canonicalAddress(addressText, &v6);
    if (!address)
        return std::nullopt;
    const int maxLength = v6 ? 128 : 32;
    int length = maxLength;
    if (slash >= 0) {
        const auto parsed = parseNumber(text.mid(slash + 1), 0, maxLength);
        if (!parsed)
            return std::nullopt;
        length = *parsed;
    }
    IpPrefix prefix{v6, *address, length};
    if (clearHostBits) {
        unsigned char raw[16] = {};
        const QByteArray latin = address->toLatin1();
        inet_pton(v6 ? AF_INET6 : AF_INET, latin.constData(), raw);
        const int bytes = v6 ? 16 : 4;
        for (int i = 0; i < bytes; ++i) {
            const int bitsHere = std::clamp(length - i * 8, 0, 8);
            raw[i] &= static_cast<unsigned char>(0xFF00 >> bitsHere);
        }
        char out[INET6_ADDRSTRLEN] = {};
        inet_ntop(v6 ? AF_INET6 : AF_INET, raw, out, sizeof out);
        prefix.address = QString::fromLatin1(out);
    }
    return prefix;
}

QStringList splitList(const QString& value, int line, const QString& key) {
    QStringList items;
    for (const QString& part : value.split(u',')) {
        const QString item = part.trimmed();
        if (item.isEmpty())
            fail(line, key + u" has an empty entry"_s);
        items << item;
    }
    return items;
}

enum class Section { none, interface, peer };

} // namespace

QByteArray Key::hex() const {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())).toHex();
}

SecretKey::~SecretKey() {
    explicit_bzero(bytes.data(), bytes.size());
}

bool Config::routesAllV4() const {
    for (const Peer& peer : peers) {
        for (const IpPrefix& prefix : peer.allowedIps) {
            if (!prefix.v6 && prefix.isDefaultRoute())
                return true;
        }
    }
    return false;
}

bool Config::routesAllV6() const {
    for (const Peer& peer : peers) {
        for (const IpPrefix& prefix : peer.allowedIps) {
            if (prefix.v6 && prefix.isDefaultRoute())
                return true;
        }
    }
    return false;
}

bool isValidInterfaceName(const QString& name) {
    static const QRegularExpression form(u"^[A-Za-z0-9_=+.-]{1,15}$"_s);
    return form.match(name).hasMatch() && name != u"."_s && name != u".."_s;
}

bool isValidHostName(const QString& name) {
    static const QRegularExpression label(u"^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?$"_s);
    QString trimmed = name;
    if (trimmed.endsWith(u'.'))
        trimmed.chop(1);
    if (trimmed.isEmpty() || trimmed.size() > 253)
        return false;
    const QStringList labels = trimmed.split(u'.');
    for (const QString& part : labels) {
        if (!label.match(part).hasMatch())
            return false;
    }
    // An all-numeric last label would be a malformed address, not a name.
    return !allDigits(labels.last());
}

std::optional<QString> canonicalAddress(const QString& text, bool* v6) {
    if (text.isEmpty() || text.size() > 45)
        return std::nullopt;
    const QByteArray latin = text.toLatin1();
    if (QString::fromLatin1(latin) != text)
        return std::nullopt;
    unsigned char raw[16] = {};
    char out[INET6_ADDRSTRLEN] = {};
    if (inet_pton(AF_INET, latin.constData(), raw) == 1) {
        inet_ntop(AF_INET, raw, out, sizeof out);
        if (v6)
            *v6 = false;
        return QString::fromLatin1(out);
    }
    if (inet_pton(AF_INET6, latin.constData(), raw) == 1) {
        inet_ntop(AF_INET6, raw, out, sizeof out);
        if (v6)
            *v6 = true;
        return QString::fromLatin1(out);
    }
    return std::nullopt;
}

namespace {

// Where the parser is, and what it has seen so far.
struct ParseState {
    Section section = Section::none;
    int interfaces = 0;
    bool havePrivateKey = false;
    bool havePublicKey = false;
    bool haveEndpoint = false;
    // Every setting at most once per section: a line smuggled in through a value shows up as a
    // repeated or unknown setting.
    QStringList seen;
};

void checkCharacters(const QString& text) {
    if (text.size() > maxConfigLength)
        throw ConfigError("configuration text is too long");
    for (const QChar c : text) {
        // Only the line feed may separate; anything else below space (or DEL) could smuggle lines.
        if ((c.unicode() < 0x20 && c != u'\n') || c.unicode() == 0x7F)
            throw ConfigError("configuration text contains a control character");
        if (c.unicode() > 0x7E)
            throw ConfigError("configuration text contains a non-ASCII character");
    }
}

void finishPeer(const ParseState& state, int line) {
    if (state.section != Section::peer)
        return;
    if (!state.havePublicKey)
        fail(line, u"[Peer] has no PublicKey"_s);
    if (!state.haveEndpoint)
        fail(line, u"[Peer] has no Endpoint"_s);
}

void openSection(const QString& header, int line, ParseState& state, Config& config) {
    finishPeer(state, line);
    state.seen.clear();
    if (header == u"[Interface]"_s) {
        if (++state.interfaces > 1)
            fail(line, u"more than one [Interface]"_s);
        state.section = Section::interface;
    } else if (header == u"[Peer]"_s) {
        if (!config.peers.isEmpty())
            fail(line, u"more than one [Peer]"_s);
        state.section = Section::peer;
        config.peers.append(Peer{});
        state.havePublicKey = false;
        state.haveEndpoint = false;
    } else {
        fail(line, u"unknown section"_s);
    }
}

void parseInterfaceSetting(const QString& key, const QString& value, int line, ParseState& state,
                           Config& config) {
    if (key == u"privatekey") {
        if (!decodeKey(value, config.privateKey))
            fail(line, u"PrivateKey is not a 32-byte Base64 key"_s);
        state.havePrivateKey = true;
    } else if (key == u"address") {
        for (const QString& item : splitList(value, line, u"Address"_s)) {
            const auto prefix = parsePrefix(item, false);
            if (!prefix)
                fail(line, u"Address is not an address with a prefix length"_s);
            config.addresses << *prefix;
        }
    } else if (key == u"dns") {
        for (const QString& item : splitList(value, line, u"DNS"_s)) {
            const auto address = canonicalAddress(item);
            if (!address)
                fail(line, u"DNS is not an address"_s);
            config.dns << *address;
        }
    } else if (key == u"mtu") {
        config.mtu = parseNumber(value, 576, 65535);
        if (!config.mtu)
            fail(line, u"MTU is not a number from 576 to 65535"_s);
    } else {
        fail(line, u"unknown [Interface] setting"_s);
    }
}

// "[v6]:port", "host:port", or a bare IPv6 address followed by ":port".
void parseEndpoint(const QString& value, int line, Peer& peer) {
    QString host;
    QString port;
    if (value.startsWith(u'[')) {
        const qsizetype close = value.indexOf(u"]:"_s);
        if (close < 0)
            fail(line, u"Endpoint is not a host and a port"_s);
        host = value.mid(1, close - 1);
        port = value.mid(close + 2);
        bool v6 = false;
        if (!canonicalAddress(host, &v6) || !v6)
            fail(line, u"Endpoint is not a host and a port"_s);
    } else {
        const qsizetype colon = value.lastIndexOf(u':');
        if (colon <= 0)
            fail(line, u"Endpoint is not a host and a port"_s);
        host = value.left(colon);
        port = value.mid(colon + 1);
        if (!canonicalAddress(host) && !isValidHostName(host))
            fail(line, u"Endpoint is not a host and a port"_s);
    }
    const auto portNumber = parseNumber(port, 1, 65535);
    if (!portNumber)
        fail(line, u"Endpoint port is not a number from 1 to 65535"_s);
    peer.endpointHost = canonicalAddress(host).value_or(host);
    peer.endpointPort = std::uint16_t(*portNumber);
}

void parsePeerSetting(const QString& key, const QString& value, int line, ParseState& state,
                      Peer& peer) {
    if (key == u"publickey") {
        if (!decodeKey(value, peer.publicKey))
            fail(line, u"PublicKey is not a 32-byte Base64 key"_s);
        state.havePublicKey = true;
    } else if (key == u"allowedips") {
        for (const QString& item : splitList(value, line, u"AllowedIPs"_s)) {
            const auto prefix = parsePrefix(item, true);
            if (!prefix)
                fail(line, u"AllowedIPs entry is not an address with a prefix length"_s);
            peer.allowedIps << *prefix;
        }
    } else if (key == u"endpoint") {
        parseEndpoint(value, line, peer);
        state.haveEndpoint = true;
    } else if (key == u"persistentkeepalive") {
        if (value.compare(u"off"_s, Qt::CaseInsensitive) == 0)
            peer.persistentKeepalive = 0;
        else
            peer.persistentKeepalive = parseNumber(value, 0, 65535);
        if (!peer.persistentKeepalive)
            fail(line, u"PersistentKeepalive is not a number from 0 to 65535"_s);
    } else {
        fail(line, u"unknown [Peer] setting"_s);
    }
}

void checkComplete(const ParseState& state, const Config& config) {
    if (state.interfaces == 0)
        throw ConfigError("no [Interface] section");
    if (!state.havePrivateKey)
        throw ConfigError("[Interface] has no PrivateKey");
    if (config.addresses.isEmpty())
        throw ConfigError("[Interface] has no Address");
    if (config.peers.isEmpty())
        throw ConfigError("no [Peer] section");
}

} // namespace

Config parseConfig(const QString& text) {
    checkCharacters(text);
    Config config;
    ParseState state;
    const QStringList lines = text.split(u'\n');
    int lineNumber = 0;
    for (const QString& raw : lines) {
        ++lineNumber;
        QString line = raw;
        const qsizetype hash = line.indexOf(u'#');
        if (hash >= 0)
            line.truncate(hash);
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        if (line.startsWith(u'[')) {
            openSection(line, lineNumber, state, config);
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        if (eq <= 0)
            fail(lineNumber, u"not a key = value line"_s);
        const QString key = line.left(eq).trimmed().toLower();
        const QString value = line.mid(eq + 1).trimmed();
        if (state.section == Section::none)
            fail(lineNumber, u"setting outside a section"_s);
        if (value.isEmpty())
            fail(lineNumber, u"empty value"_s);
        if (state.seen.contains(key))
            fail(lineNumber, u"setting given twice"_s);
        state.seen << key;
        if (state.section == Section::interface)
            parseInterfaceSetting(key, value, lineNumber, state, config);
        else
            parsePeerSetting(key, value, lineNumber, state, config.peers.last());
    }
    finishPeer(state, lineNumber);
    checkComplete(state, config);
    return config;
}

} // namespace tolvane::wg

#include "core/vpn/wg_config.h"

#include <QByteArray>
#include <QHostAddress>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace tolvane {

namespace {

// Limits of the numbers written into the configuration.
constexpr qint64 kMinMtu = 576; // the smallest datagram every IPv4 host must accept
constexpr qint64 kMaxMtu = 65535;
constexpr qint64 kMaxKeepalive = 65535; // WireGuard keeps the interval in 16 bits

bool hasControlCharacter(const QString& text) {
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
            c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return true;
    }
    return false;
}

// A plain address: IPv4 in dotted-quad form or IPv6 without a zone.
std::optional<QHostAddress> plainAddress(const QString& text) {
    if (text.isEmpty() || hasControlCharacter(text) || text.contains(u'%'))
        return std::nullopt;
    if (text.contains(u':')) {
        // Only the address's own characters: QHostAddress would skip white space around it.
        static const QRegularExpression ipv6Characters(
            QRegularExpression::anchoredPattern(u"[0-9A-Fa-f:.]+"_s));
        if (!ipv6Characters.match(text).hasMatch())
            return std::nullopt;
        QHostAddress address;
        if (!address.setAddress(text) || address.protocol() != QAbstractSocket::IPv6Protocol)
            return std::nullopt;
        return address;
    }
    return isIpv4Address(text) ? std::optional<QHostAddress>(QHostAddress(text)) : std::nullopt;
}

void require(bool ok, const char* what) {
    if (!ok)
        throw InvalidSessionConfig(what);
}

} // namespace

bool isWireGuardKey(const QString& text) {
    if (text.size() != 44 || hasControlCharacter(text))
        return false;
    const QByteArray ascii = text.toLatin1();
    const auto decoded = QByteArray::fromBase64Encoding(
        ascii, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    // Only the canonical encoding of 32 bytes: no stray bits in the last character.
    return decoded && decoded.decoded.size() == 32 && decoded.decoded.toBase64() == ascii;
}

// Every pattern is anchored at the very end of the text: "$" would also match before a final line
// feed, and let it through into the configuration.
bool isIpv4Address(const QString& text) {
    static const QRegularExpression dottedQuad(QRegularExpression::anchoredPattern(
        u"(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])(\\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])){3}"_s));
    return dottedQuad.match(text).hasMatch();
}

bool isIpAddress(const QString& text) {
    return plainAddress(text).has_value();
}

bool isEndpointHost(const QString& text) {
    if (isIpAddress(text))
        return true;
    // A DNS name: labels of letters, digits and inner hyphens, joined by dots.
    static const QRegularExpression hostName(QRegularExpression::anchoredPattern(
        u"(?=.{1,253}\\.?\\z)[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*\\.?"_s));
    if (!hostName.match(text).hasMatch())
        return false;
    // A name whose last label is all digits is a malformed address ("10.0.0.256"), and the
    // tunnel refuses it as one.
    static const QRegularExpression numericLast(u"(^|\\.)[0-9]+\\.?\\z"_s);
    return !numericLast.match(text).hasMatch();
}

bool isIpPrefix(const QString& text) {
    const qsizetype slash = text.indexOf(u'/');
    if (slash <= 0)
        return false;
    const auto address = plainAddress(text.left(slash));
    if (!address)
        return false;
    const QString lengthText = text.mid(slash + 1);
    static const QRegularExpression digits(QRegularExpression::anchoredPattern(u"[0-9]{1,3}"_s));
    if (!digits.match(lengthText).hasMatch())
        return false;
    const int length = lengthText.toInt();
    const int maxLength = address->protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128;
    return length <= maxLength && !QHostAddress::parseSubnet(text).first.isNull();
}

QString toWgQuickConfig(const VpnSessionConfig& config, const QString& privateKey) {
    require(isWireGuardKey(privateKey), "the private key is not a WireGuard key");
    require(isIpv4Address(config.assignedIp()), "assignedIp is not an IPv4 address");
    const QStringList dns = config.dns();
    for (const QString& server : dns)
        require(isIpAddress(server), "a dns entry is not an IP address");
    require(config.mtu() >= kMinMtu && config.mtu() <= kMaxMtu, "mtu is out of range");
    require(isWireGuardKey(config.serverPublicKey()), "serverPublicKey is not a WireGuard key");
    require(isEndpointHost(config.endpointHost()), "endpointHost is not a host name or address");
    require(config.endpointPort() >= 1 && config.endpointPort() <= 65535,
            "endpointPort is out of range");
    const QStringList allowedIps = config.allowedIps();
    for (const QString& prefix : allowedIps)
        require(isIpPrefix(prefix), "an allowedIps entry is not an address prefix");
    require(config.persistentKeepalive() >= 0 && config.persistentKeepalive() <= kMaxKeepalive,
            "persistentKeepalive is out of range");

    QString text;
    text += u"[Interface]\n"_s;
    text += u"PrivateKey = "_s + privateKey + u'\n';
    text += u"Address = "_s + config.assignedIp() + u"/32\n"_s;
    // An empty list leaves its line out: WireGuard's tools refuse a setting without a value.
    if (!dns.isEmpty())
        text += u"DNS = "_s + dns.join(u", "_s) + u'\n';
    text += u"MTU = "_s + QString::number(config.mtu()) + u'\n';
    text += u'\n';
    text += u"[Peer]\n"_s;
    text += u"PublicKey = "_s + config.serverPublicKey() + u'\n';
    text += u"Endpoint = "_s + config.endpointHost() + u':' +
            QString::number(config.endpointPort()) + u'\n';
    if (!allowedIps.isEmpty())
        text += u"AllowedIPs = "_s + allowedIps.join(u", "_s) + u'\n';
    text += u"PersistentKeepalive = "_s + QString::number(config.persistentKeepalive()) + u'\n';
    return text;
}

} // namespace tolvane

#include "wg_config.h"

#include "wg_quick.h"

#include <QByteArray>
#include <QRegularExpression>

#include <cstring>

using namespace Qt::StringLiterals;

namespace tolvane::wg {

namespace {

IpPrefix toPrefix(const wgquick::Prefix& prefix) {
    return IpPrefix{prefix.address.v6,
                    QString::fromStdString(wgquick::formatAddress(prefix.address)), prefix.length};
}

QList<IpPrefix> toPrefixes(const std::vector<wgquick::Prefix>& prefixes) {
    QList<IpPrefix> out;
    out.reserve(qsizetype(prefixes.size()));
    for (const wgquick::Prefix& prefix : prefixes)
        out << toPrefix(prefix);
    return out;
}

} // namespace

QByteArray Key::hex() const {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())).toHex();
}

SecretKey::~SecretKey() {
    wgquick::wipe(bytes.data(), bytes.size());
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
    const QByteArray utf8 = name.toUtf8();
    return wgquick::isValidHostName(std::string_view(utf8.constData(), size_t(utf8.size())));
}

std::optional<QString> canonicalAddress(const QString& text, bool* v6) {
    const QByteArray utf8 = text.toUtf8();
    const auto address =
        wgquick::parseAddress(std::string_view(utf8.constData(), size_t(utf8.size())));
    if (!address)
        return std::nullopt;
    if (v6)
        *v6 = address->v6;
    return QString::fromStdString(wgquick::formatAddress(*address));
}

Config parseConfig(const QString& text) {
    if (text.size() > qsizetype(wgquick::kMaxTextLength))
        throw ConfigError("configuration text is too long");
    QByteArray utf8 = text.toUtf8();
    const wgquick::Settings settings =
        wgquick::parse(std::string_view(utf8.constData(), size_t(utf8.size())));
    wgquick::wipe(utf8.data(), size_t(utf8.size()));

    Config config;
    config.privateKey.bytes = settings.privateKey.bytes;
    config.addresses = toPrefixes(settings.addresses);
    for (const wgquick::Address& server : settings.dns)
        config.dns << QString::fromStdString(wgquick::formatAddress(server));
    config.mtu = settings.mtu;
    for (const wgquick::Peer& from : settings.peers) {
        Peer peer;
        peer.publicKey.bytes = from.publicKey;
        peer.allowedIps = toPrefixes(from.allowedIps);
        peer.endpointHost = QString::fromStdString(from.endpointHost);
        peer.endpointPort = from.endpointPort;
        peer.persistentKeepalive = from.persistentKeepalive;
        config.peers << peer;
    }
    return config;
}

} // namespace tolvane::wg

#pragma once

#include "wg_quick.h"

#include <QList>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace tolvane::wg {

// A malformed configuration text. The message names the line and the key, never a value.
using ConfigError = wgquick::ConfigError;

// A 32-byte WireGuard key; the private one is wiped when it goes away.
struct Key {
    std::array<std::uint8_t, 32> bytes{};
    QByteArray hex() const;
};

struct SecretKey : Key {
    SecretKey() = default;
    SecretKey(const SecretKey&) = default;
    SecretKey& operator=(const SecretKey&) = default;
    ~SecretKey();
};

// An address with its prefix length, in canonical text form.
struct IpPrefix {
    bool v6 = false;
    QString address; // canonical, e.g. "10.0.0.2" or "fd00::1"
    int length = 32;
    QString text() const { return address + u'/' + QString::number(length); }
    bool isDefaultRoute() const { return length == 0; }
};

struct Peer {
    Key publicKey;
    QList<IpPrefix> allowedIps; // host bits cleared
    QString endpointHost;       // an address or a host name, without brackets
    std::uint16_t endpointPort = 0;
    std::optional<int> persistentKeepalive;
};

struct Config {
    SecretKey privateKey;
    QList<IpPrefix> addresses;
    QList<QString> dns; // canonical addresses
    std::optional<int> mtu;
    QList<Peer> peers;

    bool routesAllV4() const;
    bool routesAllV6() const;
};

// Parses a wg-quick style text with one [Interface] (PrivateKey, Address, DNS, MTU) and one
// [Peer] (PublicKey, AllowedIPs, Endpoint, PersistentKeepalive), each setting at most once, and
// checks the form of every value, by the rules every platform's tunnel shares (wg_quick.h).
// Throws ConfigError.
Config parseConfig(const QString& text);

// Helpers shared with the tunnel: strict forms.
bool isValidInterfaceName(const QString& name);
bool isValidHostName(const QString& name);
std::optional<QString> canonicalAddress(const QString& text, bool* v6 = nullptr);

} // namespace tolvane::wg

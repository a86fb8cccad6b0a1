#pragma once

// The wg-quick text the tunnel accepts, read by one set of strict rules on every platform. Plain
// C++ without Qt or system headers: the Windows tunnel service has no Qt, and the Linux tunnel's
// parser (wg_config.h) is a Qt face over this one.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::wgquick {

// A malformed configuration text. The message names the line and the key, never a value.
class ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An IPv4 or IPv6 address in network byte order; IPv4 fills the first four bytes.
struct Address {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{};

    std::size_t size() const { return v6 ? 16 : 4; }
    bool operator==(const Address&) const = default;
};

struct Prefix {
    Address address;
    int length = 32;

    bool isDefaultRoute() const { return length == 0; }
    bool operator==(const Prefix&) const = default;
};

using KeyBytes = std::array<std::uint8_t, 32>;

// Overwrites memory in a way the compiler may not drop.
void wipe(void* data, std::size_t size);

// A private key: wiped when it goes away.
struct SecretKeyBytes {
    KeyBytes bytes{};

    SecretKeyBytes() = default;
    SecretKeyBytes(const SecretKeyBytes&) = default;
    SecretKeyBytes& operator=(const SecretKeyBytes&) = default;
    ~SecretKeyBytes() { wipe(bytes.data(), bytes.size()); }
};

struct Peer {
    KeyBytes publicKey{};
    std::vector<Prefix> allowedIps; // host bits cleared
    // The host as written, without brackets: a canonical address (then also in endpointAddress)
    // or a host name.
    std::string endpointHost;
    std::optional<Address> endpointAddress;
    std::uint16_t endpointPort = 0;
    std::optional<int> persistentKeepalive; // 0 for "off"
};

struct Settings {
    SecretKeyBytes privateKey;
    std::vector<Prefix> addresses;
    std::vector<Address> dns;
    std::optional<int> mtu;
    std::vector<Peer> peers;
};

// The longest text accepted, in bytes.
inline constexpr std::size_t kMaxTextLength = 64 * 1024;

// Parses a text with one [Interface] (PrivateKey, Address, DNS, MTU) and one [Peer] (PublicKey,
// AllowedIPs, Endpoint, PersistentKeepalive), each setting at most once, lines ended by line
// feeds, printable ASCII only, and checks the form of every value. Throws ConfigError.
Settings parse(std::string_view text);

// An address literal: dotted-quad IPv4 without leading zeros, or IPv6 (hex groups, one "::",
// a dotted-quad tail) of at most 45 characters.
std::optional<Address> parseAddress(std::string_view text);
// The address's canonical text: IPv6 in lower case with the longest run of two or more zero
// groups shortened (the first of equal runs), and an IPv4 tail for compatible and mapped forms.
std::string formatAddress(const Address& address);
std::string formatPrefix(const Prefix& prefix);

// Labels of letters, digits and inner hyphens, at most 253 characters, not ending in a number.
bool isValidHostName(std::string_view name);

} // namespace tolvane::wgquick

#pragma once

// The configuration buffer of WireGuard's Windows driver (wireguard.dll's Set/GetConfiguration):
// the interface record, then each peer record followed by its allowed-IP records, every record
// aligned to 8 bytes. Laid out here with fixed-size types so that the builder and the reader
// build and are tested on any little-endian machine; driver_api.h checks the same layout against
// the Windows types the driver's header uses.

#include "wg_quick.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolvane::wgnt {

static_assert(std::endian::native == std::endian::little, "the driver's records are little-endian");

inline constexpr std::size_t kKeyLength = 32;

// Windows' address families, which differ from other systems' AF_INET6.
inline constexpr std::uint16_t kFamilyV4 = 2;
inline constexpr std::uint16_t kFamilyV6 = 23;

// WIREGUARD_INTERFACE_FLAG
inline constexpr std::uint32_t kInterfaceHasPublicKey = 1u << 0;
inline constexpr std::uint32_t kInterfaceHasPrivateKey = 1u << 1;
inline constexpr std::uint32_t kInterfaceHasListenPort = 1u << 2;
inline constexpr std::uint32_t kInterfaceReplacePeers = 1u << 3;
// WIREGUARD_PEER_FLAG
inline constexpr std::uint32_t kPeerHasPublicKey = 1u << 0;
inline constexpr std::uint32_t kPeerHasPresharedKey = 1u << 1;
inline constexpr std::uint32_t kPeerHasPersistentKeepalive = 1u << 2;
inline constexpr std::uint32_t kPeerHasEndpoint = 1u << 3;
inline constexpr std::uint32_t kPeerReplaceAllowedIps = 1u << 5;
inline constexpr std::uint32_t kPeerRemove = 1u << 6;
inline constexpr std::uint32_t kPeerUpdateOnly = 1u << 7;
// WIREGUARD_ALLOWED_IP_FLAG
inline constexpr std::uint32_t kAllowedIpRemove = 1u << 0;

// SOCKADDR_INET: SOCKADDR_IN or SOCKADDR_IN6, as one 28-byte union.
struct alignas(4) SocketAddressRecord {
    std::uint16_t family;
    std::uint16_t port; // network byte order
    // IPv4: the address, then 8 zero bytes. IPv6: flow information, then the address.
    std::uint8_t data[20];
    std::uint32_t scopeId; // IPv6 only
};

// WIREGUARD_INTERFACE
struct alignas(8) InterfaceRecord {
    std::uint32_t flags;
    std::uint16_t listenPort;
    std::uint8_t privateKey[kKeyLength];
    std::uint8_t publicKey[kKeyLength];
    std::uint32_t peersCount;
};

// WIREGUARD_PEER
struct alignas(8) PeerRecord {
    std::uint32_t flags;
    std::uint32_t reserved; // must be zero
    std::uint8_t publicKey[kKeyLength];
    std::uint8_t presharedKey[kKeyLength];
    std::uint16_t persistentKeepalive;
    SocketAddressRecord endpoint;
    std::uint64_t txBytes;
    std::uint64_t rxBytes;
    std::uint64_t lastHandshake; // 100 ns intervals since 1601-01-01 UTC; 0 for never
    std::uint32_t allowedIpsCount;
};

// WIREGUARD_ALLOWED_IP
struct alignas(8) AllowedIpRecord {
    std::uint8_t address[16]; // IN_ADDR or IN6_ADDR
    std::uint16_t addressFamily;
    std::uint8_t cidr;
    std::uint32_t flags;
};

// The sizes and places WireGuard's header gives these records (measured with mingw-w64).
static_assert(sizeof(SocketAddressRecord) == 28 && alignof(SocketAddressRecord) == 4);
static_assert(sizeof(InterfaceRecord) == 80 && offsetof(InterfaceRecord, listenPort) == 4 &&
              offsetof(InterfaceRecord, privateKey) == 6 &&
              offsetof(InterfaceRecord, publicKey) == 38 &&
              offsetof(InterfaceRecord, peersCount) == 72);
static_assert(sizeof(PeerRecord) == 136 && offsetof(PeerRecord, publicKey) == 8 &&
              offsetof(PeerRecord, presharedKey) == 40 &&
              offsetof(PeerRecord, persistentKeepalive) == 72 &&
              offsetof(PeerRecord, endpoint) == 76 && offsetof(PeerRecord, txBytes) == 104 &&
              offsetof(PeerRecord, rxBytes) == 112 && offsetof(PeerRecord, lastHandshake) == 120 &&
              offsetof(PeerRecord, allowedIpsCount) == 128);
static_assert(sizeof(AllowedIpRecord) == 24 && offsetof(AllowedIpRecord, addressFamily) == 16 &&
              offsetof(AllowedIpRecord, cidr) == 18 && offsetof(AllowedIpRecord, flags) == 20);

struct Endpoint {
    wgquick::Address address;
    std::uint16_t port = 0;
    bool operator==(const Endpoint&) const = default;
};

// A buffer of 8-byte-aligned storage for the driver's records; wiped when it goes away, as the
// one being sent holds the private key (and the driver's answer does too).
class DriverBuffer {
public:
    DriverBuffer() = default;
    explicit DriverBuffer(std::size_t bytes);
    ~DriverBuffer();
    DriverBuffer(DriverBuffer&& other) noexcept;
    DriverBuffer& operator=(DriverBuffer&& other) noexcept;
    DriverBuffer(const DriverBuffer&) = delete;
    DriverBuffer& operator=(const DriverBuffer&) = delete;

    std::uint8_t* data() { return reinterpret_cast<std::uint8_t*>(m_words.get()); }
    const std::uint8_t* data() const {
        return reinterpret_cast<const std::uint8_t*>(m_words.get());
    }
    std::size_t size() const { return m_bytes; }
    std::span<const std::uint8_t> bytes() const { return {data(), m_bytes}; }

private:
    std::unique_ptr<std::uint64_t[]> m_words;
    std::size_t m_bytes = 0;
};

// The largest configuration the builder makes and the reader takes: far past any real tunnel,
// and small enough that no count can make a size overflow.
inline constexpr std::size_t kMaxPeers = 1024;
inline constexpr std::size_t kMaxAllowedIps = 65536;
inline constexpr std::size_t kMaxBufferSize = sizeof(InterfaceRecord) +
                                              kMaxPeers * sizeof(PeerRecord) +
                                              kMaxAllowedIps * sizeof(AllowedIpRecord);

class DriverConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The driver's configuration for the parsed settings: the private key, peers replaced; per peer
// its public key, endpoint (resolved by the caller, one per peer, in order), keepalive when set
// and allowed IPs replaced. Throws DriverConfigError when the endpoints do not match the peers
// or there are too many peers or allowed IPs.
DriverBuffer buildDriverConfig(const wgquick::Settings& settings,
                               std::span<const Endpoint> endpoints);

// What a configuration buffer says, without the private key.
struct PeerState {
    std::uint32_t flags = 0;
    wgquick::KeyBytes publicKey{};
    std::optional<Endpoint> endpoint;
    std::uint16_t persistentKeepalive = 0;
    std::uint64_t txBytes = 0;
    std::uint64_t rxBytes = 0;
    std::uint64_t lastHandshake = 0;
    std::vector<wgquick::Prefix> allowedIps;
};

struct DriverState {
    std::uint32_t flags = 0;
    std::uint16_t listenPort = 0;
    wgquick::KeyBytes publicKey{};
    std::vector<PeerState> peers;
};

// Reads a buffer the driver filled (or the builder made). Every count, family, prefix length,
// reserved field and the total size are checked against what the buffer holds; throws
// DriverConfigError naming what is wrong.
DriverState readDriverConfig(std::span<const std::uint8_t> buffer);

// The totals a status answer reports: bytes summed over the peers (saturating), the newest
// handshake.
struct DriverTotals {
    std::uint64_t rxBytes = 0;
    std::uint64_t txBytes = 0;
    std::uint64_t lastHandshake = 0;
    std::uint32_t peers = 0;
};
DriverTotals totalsOf(const DriverState& state);

} // namespace tolvane::wgnt

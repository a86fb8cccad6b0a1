#include "driver_config.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace tolvane::wgnt {

namespace {

constexpr std::uint32_t kKnownInterfaceFlags = kInterfaceHasPublicKey | kInterfaceHasPrivateKey |
                                               kInterfaceHasListenPort | kInterfaceReplacePeers;
constexpr std::uint32_t kKnownPeerFlags = kPeerHasPublicKey | kPeerHasPresharedKey |
                                          kPeerHasPersistentKeepalive | kPeerHasEndpoint |
                                          kPeerReplaceAllowedIps | kPeerRemove | kPeerUpdateOnly;

std::uint16_t toNetworkOrder(std::uint16_t value) {
    return static_cast<std::uint16_t>((value >> 8) | (value << 8));
}

SocketAddressRecord socketAddress(const Endpoint& endpoint) {
    SocketAddressRecord record{};
    record.port = toNetworkOrder(endpoint.port);
    if (endpoint.address.v6) {
        record.family = kFamilyV6;
        std::memcpy(record.data + 4, endpoint.address.bytes.data(), 16);
    } else {
        record.family = kFamilyV4;
        std::memcpy(record.data, endpoint.address.bytes.data(), 4);
    }
    return record;
}

AllowedIpRecord allowedIp(const wgquick::Prefix& prefix) {
    AllowedIpRecord record{};
    std::memcpy(record.address, prefix.address.bytes.data(), prefix.address.size());
    record.addressFamily = prefix.address.v6 ? kFamilyV6 : kFamilyV4;
    record.cidr = static_cast<std::uint8_t>(prefix.length);
    return record;
}

template <class Record>
void put(DriverBuffer& buffer, std::size_t& offset, const Record& record) {
    std::memcpy(buffer.data() + offset, &record, sizeof(Record));
    offset += sizeof(Record);
}

// Reads the next record, whatever the buffer's alignment.
template <class Record>
Record take(std::span<const std::uint8_t> buffer, std::size_t& offset, const char* what) {
    if (buffer.size() - offset < sizeof(Record))
        throw DriverConfigError(std::string("the buffer ends inside ") + what);
    Record record;
    std::memcpy(&record, buffer.data() + offset, sizeof(Record));
    offset += sizeof(Record);
    return record;
}

std::optional<Endpoint> endpointOf(const SocketAddressRecord& record) {
    Endpoint endpoint;
    endpoint.port = toNetworkOrder(record.port);
    switch (record.family) {
    case 0:
        return std::nullopt; // none known yet
    case kFamilyV4:
        std::memcpy(endpoint.address.bytes.data(), record.data, 4);
        return endpoint;
    case kFamilyV6:
        endpoint.address.v6 = true;
        std::memcpy(endpoint.address.bytes.data(), record.data + 4, 16);
        return endpoint;
    default:
        throw DriverConfigError("a peer's endpoint has an unknown address family");
    }
}

wgquick::Prefix prefixOf(const AllowedIpRecord& record) {
    if (record.flags & ~kAllowedIpRemove)
        throw DriverConfigError("an allowed IP has unknown flags");
    wgquick::Prefix prefix;
    if (record.addressFamily == kFamilyV4) {
        if (record.cidr > 32)
            throw DriverConfigError("an IPv4 allowed IP's prefix is longer than 32");
        std::memcpy(prefix.address.bytes.data(), record.address, 4);
    } else if (record.addressFamily == kFamilyV6) {
        if (record.cidr > 128)
            throw DriverConfigError("an IPv6 allowed IP's prefix is longer than 128");
        prefix.address.v6 = true;
        std::memcpy(prefix.address.bytes.data(), record.address, 16);
    } else {
        throw DriverConfigError("an allowed IP has an unknown address family");
    }
    prefix.length = record.cidr;
    return prefix;
}

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

} // namespace

DriverBuffer::DriverBuffer(std::size_t bytes)
    : m_words(new std::uint64_t[(bytes + 7) / 8]())
    , m_bytes(bytes) {}

DriverBuffer::~DriverBuffer() {
    if (m_words)
        wgquick::wipe(m_words.get(), (m_bytes + 7) / 8 * 8);
}

DriverBuffer::DriverBuffer(DriverBuffer&& other) noexcept
    : m_words(std::move(other.m_words))
    , m_bytes(std::exchange(other.m_bytes, 0)) {}

DriverBuffer& DriverBuffer::operator=(DriverBuffer&& other) noexcept {
    if (this != &other) {
        if (m_words)
            wgquick::wipe(m_words.get(), (m_bytes + 7) / 8 * 8);
        m_words = std::move(other.m_words);
        m_bytes = std::exchange(other.m_bytes, 0);
    }
    return *this;
}

DriverBuffer buildDriverConfig(const wgquick::Settings& settings,
                               std::span<const Endpoint> endpoints) {
    if (endpoints.size() != settings.peers.size())
        throw DriverConfigError("one resolved endpoint per peer is needed");
    if (settings.peers.size() > kMaxPeers)
        throw DriverConfigError("too many peers for the driver");
    std::size_t allowedIps = 0;
    for (const wgquick::Peer& peer : settings.peers)
        allowedIps += peer.allowedIps.size();
    if (allowedIps > kMaxAllowedIps)
        throw DriverConfigError("too many allowed IPs for the driver");

    DriverBuffer buffer(sizeof(InterfaceRecord) + settings.peers.size() * sizeof(PeerRecord) +
                        allowedIps * sizeof(AllowedIpRecord));
    std::size_t offset = 0;
    InterfaceRecord head{};
    head.flags = kInterfaceHasPrivateKey | kInterfaceReplacePeers;
    std::memcpy(head.privateKey, settings.privateKey.bytes.data(), kKeyLength);
    head.peersCount = static_cast<std::uint32_t>(settings.peers.size());
    put(buffer, offset, head);
    wgquick::wipe(head.privateKey, kKeyLength);

    for (std::size_t i = 0; i < settings.peers.size(); ++i) {
        const wgquick::Peer& peer = settings.peers[i];
        PeerRecord record{};
        record.flags = kPeerHasPublicKey | kPeerHasEndpoint | kPeerReplaceAllowedIps;
        std::memcpy(record.publicKey, peer.publicKey.data(), kKeyLength);
        if (peer.persistentKeepalive) {
            record.flags |= kPeerHasPersistentKeepalive;
            record.persistentKeepalive = static_cast<std::uint16_t>(*peer.persistentKeepalive);
        }
        record.endpoint = socketAddress(endpoints[i]);
        record.allowedIpsCount = static_cast<std::uint32_t>(peer.allowedIps.size());
        put(buffer, offset, record);
        for (const wgquick::Prefix& prefix : peer.allowedIps)
            put(buffer, offset, allowedIp(prefix));
    }
    return buffer;
}

DriverState readDriverConfig(std::span<const std::uint8_t> buffer) {
    if (buffer.size() > kMaxBufferSize)
        throw DriverConfigError("the buffer is larger than any configuration");
    std::size_t offset = 0;
    InterfaceRecord head = take<InterfaceRecord>(buffer, offset, "the interface record");
    // The driver's answer holds the private key: it goes no further than this record.
    wgquick::wipe(head.privateKey, kKeyLength);
    if (head.flags & ~kKnownInterfaceFlags)
        throw DriverConfigError("the interface record has unknown flags");
    if (head.peersCount > kMaxPeers)
        throw DriverConfigError("the interface record counts more peers than any configuration");

    DriverState state;
    state.flags = head.flags;
    state.listenPort = head.listenPort;
    std::memcpy(state.publicKey.data(), head.publicKey, kKeyLength);
    std::size_t allowedIps = 0;
    for (std::uint32_t p = 0; p < head.peersCount; ++p) {
        // The driver's answer carries its protocol version where a request has zero: not checked.
        auto record = take<PeerRecord>(buffer, offset, "a peer record");
        wgquick::wipe(record.presharedKey, kKeyLength);
        if (record.flags & ~kKnownPeerFlags)
            throw DriverConfigError("a peer record has unknown flags");
        allowedIps += record.allowedIpsCount;
        if (allowedIps > kMaxAllowedIps)
            throw DriverConfigError("the peers count more allowed IPs than any configuration");
        PeerState peer;
        peer.flags = record.flags;
        std::memcpy(peer.publicKey.data(), record.publicKey, kKeyLength);
        peer.endpoint = endpointOf(record.endpoint);
        peer.persistentKeepalive = record.persistentKeepalive;
        peer.txBytes = record.txBytes;
        peer.rxBytes = record.rxBytes;
        peer.lastHandshake = record.lastHandshake;
        for (std::uint32_t a = 0; a < record.allowedIpsCount; ++a)
            peer.allowedIps.push_back(
                prefixOf(take<AllowedIpRecord>(buffer, offset, "an allowed IP record")));
        state.peers.push_back(std::move(peer));
    }
    if (offset != buffer.size())
        throw DriverConfigError("the buffer holds more than its records");
    return state;
}

DriverTotals totalsOf(const DriverState& state) {
    DriverTotals totals;
    totals.peers = static_cast<std::uint32_t>(state.peers.size());
    for (const PeerState& peer : state.peers) {
        totals.rxBytes = saturatingAdd(totals.rxBytes, peer.rxBytes);
        totals.txBytes = saturatingAdd(totals.txBytes, peer.txBytes);
        totals.lastHandshake = std::max(totals.lastHandshake, peer.lastHandshake);
    }
    return totals;
}

} // namespace tolvane::wgnt

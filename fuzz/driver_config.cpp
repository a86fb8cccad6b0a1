// WireGuard's Windows driver configuration buffer. The first byte picks what the rest is:
// even, a buffer as the driver answers it, which the reader takes only when its records account
// for every byte and hold nothing out of range; odd, a configuration text, whose buffer the
// builder makes and the reader reads back as the same peers.

#include "driver_config.h"
#include "support/check.h"
#include "wg_quick.h"

#include <algorithm>
#include <cstring>
#include <vector>

using namespace tolvane;

namespace {

std::size_t recordsSize(const wgnt::DriverState& state) {
    std::size_t size = sizeof(wgnt::InterfaceRecord);
    for (const wgnt::PeerState& peer : state.peers)
        size += sizeof(wgnt::PeerRecord) + peer.allowedIps.size() * sizeof(wgnt::AllowedIpRecord);
    return size;
}

void checkPrefixes(const std::vector<wgquick::Prefix>& prefixes) {
    for (const wgquick::Prefix& prefix : prefixes)
        FUZZ_CHECK(prefix.length >= 0 && prefix.length <= (prefix.address.v6 ? 128 : 32),
                   "every prefix length fits its family");
}

void readBuffer(std::span<const std::uint8_t> bytes) {
    wgnt::DriverState state;
    try {
        state = wgnt::readDriverConfig(bytes);
    } catch (const wgnt::DriverConfigError&) {
        return;
    }
    FUZZ_CHECK(recordsSize(state) == bytes.size(), "an accepted buffer is its records, no more");
    const wgnt::DriverTotals totals = wgnt::totalsOf(state);
    FUZZ_CHECK(totals.peers == state.peers.size(), "the totals count every peer");
    for (const wgnt::PeerState& peer : state.peers) {
        checkPrefixes(peer.allowedIps);
        FUZZ_CHECK(totals.rxBytes >= peer.rxBytes && totals.txBytes >= peer.txBytes,
                   "the sums never wrap below a peer's count");
        FUZZ_CHECK(totals.lastHandshake >= peer.lastHandshake, "the newest handshake is kept");
    }
}

void buildFromText(std::string_view text) {
    wgquick::Settings settings;
    try {
        settings = wgquick::parse(text);
    } catch (const wgquick::ConfigError&) {
        return;
    }
    // A host name's endpoint is resolved before the buffer is made; any address stands in.
    std::vector<wgnt::Endpoint> endpoints;
    for (const wgquick::Peer& peer : settings.peers)
        endpoints.push_back({peer.endpointAddress.value_or(*wgquick::parseAddress("192.0.2.1")),
                             peer.endpointPort});
    const wgnt::DriverBuffer buffer = wgnt::buildDriverConfig(settings, endpoints);
    FUZZ_CHECK(reinterpret_cast<std::uintptr_t>(buffer.data()) % 8 == 0,
               "the buffer is aligned as the driver's records are");
    FUZZ_CHECK(std::memcmp(buffer.data() + offsetof(wgnt::InterfaceRecord, privateKey),
                           settings.privateKey.bytes.data(), 32) == 0,
               "the private key is in the interface record");
    const wgnt::DriverState state = wgnt::readDriverConfig(buffer.bytes());
    FUZZ_CHECK(recordsSize(state) == buffer.size(), "the buffer is its records, no more");
    FUZZ_CHECK(state.flags == (wgnt::kInterfaceHasPrivateKey | wgnt::kInterfaceReplacePeers),
               "the driver is told to take the key and replace its peers");
    FUZZ_CHECK(state.peers.size() == settings.peers.size(), "every peer is in the buffer");
    for (std::size_t i = 0; i < state.peers.size(); ++i) {
        const wgnt::PeerState& read = state.peers[i];
        const wgquick::Peer& written = settings.peers[i];
        FUZZ_CHECK(read.publicKey == written.publicKey, "a peer keeps its public key");
        FUZZ_CHECK(read.endpoint && *read.endpoint == endpoints[i], "a peer keeps its endpoint");
        FUZZ_CHECK(read.allowedIps == written.allowedIps, "a peer keeps its allowed IPs");
        const bool keepalive = (read.flags & wgnt::kPeerHasPersistentKeepalive) != 0;
        FUZZ_CHECK(keepalive == written.persistentKeepalive.has_value() &&
                       read.persistentKeepalive == written.persistentKeepalive.value_or(0),
                   "a keepalive is set exactly when the text has one");
        FUZZ_CHECK((read.flags & wgnt::kPeerReplaceAllowedIps) &&
                       !(read.flags &
                         (wgnt::kPeerRemove | wgnt::kPeerUpdateOnly | wgnt::kPeerHasPresharedKey)),
                   "a peer is added with its allowed IPs replaced, nothing else");
        checkPrefixes(read.allowedIps);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    if (data[0] % 2 == 0)
        readBuffer({data + 1, size - 1});
    else
        buildFromText({reinterpret_cast<const char*>(data + 1), size - 1});
    return 0;
}

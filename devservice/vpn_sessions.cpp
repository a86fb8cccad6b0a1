/*
 * Keeps tunnel sessions and their addresses together. AddressPool gives each account/device owner
 * one IPv4 address from a prefix. VpnSessions pairs each session change with PeerManager calls, so
 * the WireGuard peer list follows the session table. Ending a session keeps the device's address
 * reserved; only releaseDevice() and clear() give addresses back.
 */
#include "vpn_sessions.h"

#include "json_input.h"

using namespace Qt::StringLiterals;

namespace devservice {

namespace {

QString ownerKey(const QString& accountId, const QString& deviceId) {
    return accountId + u'/' + deviceId;
}

} // namespace

std::optional<AddressPool> AddressPool::parse(const QString& cidr) {
    const auto [network, length] = QHostAddress::parseSubnet(cidr);
    if (length < 8 || length > 30 || network.protocol() != QAbstractSocket::IPv4Protocol)
        return std::nullopt;
    AddressPool pool;
    pool.m_prefixLength = length;
    const quint32 mask = length == 0 ? 0 : ~quint32(0) << (32 - length);
    const quint32 base = network.toIPv4Address() & mask;
    pool.m_first = base + 2;          // .0 is the network, .1 the server
    pool.m_last = (base | ~mask) - 1; // the broadcast address stays out
    return pool;
}

// An owner that already holds an address gets the same one back. Otherwise the scan takes the
// lowest free address, so released addresses are handed out again first.
std::optional<QHostAddress> AddressPool::addressFor(const QString& owner) {
    if (const auto it = m_byOwner.constFind(owner); it != m_byOwner.cend())
        return QHostAddress(*it);
    for (quint32 a = m_first; a <= m_last; ++a) {
        if (!m_used.contains(a)) {
            m_used.insert(a);
            m_byOwner.insert(owner, a);
            return QHostAddress(a);
        }
    }
    return std::nullopt;
}

void AddressPool::release(const QString& owner) {
    if (const auto it = m_byOwner.constFind(owner); it != m_byOwner.cend()) {
        m_used.remove(*it);
        m_byOwner.erase(it);
    }
}

void AddressPool::clear() {
    m_byOwner.clear();
    m_used.clear();
}

VpnSessions::VpnSessions(PeerManager& peers, AddressPool pool)
    : m_peers(peers)
    , m_pool(std::move(pool)) {}

// Order matters. Sessions of other owners that hold this key are dropped first, then the address
// is taken, and only then are the device's own old session and peer removed. A full pool therefore
// leaves the device's current session in place. An owner that already holds an address gets that
// address again.
const TunnelSession& VpnSessions::start(const QString& accountId, const QString& deviceId,
                                        const QByteArray& publicKey, const QString& locationId) {
    const QString owner = ownerKey(accountId, deviceId);
    // A WireGuard server knows each key once: whoever held this key before loses it.
    QStringList holders;
    for (auto it = m_sessions.cbegin(); it != m_sessions.cend(); ++it) {
        if (it->publicKey == publicKey && it.key() != owner)
            holders.append(it.key());
    }
    for (const QString& holder : std::as_const(holders)) {
        const TunnelSession old = m_sessions.take(holder);
        m_peers.removePeer(old.publicKey);
    }
    const auto address = m_pool.addressFor(owner);
    if (!address)
        fail(503, u"server_full"_s, u"no tunnel address left"_s);
    if (const auto it = m_sessions.constFind(owner); it != m_sessions.cend()) {
        m_peers.removePeer(it->publicKey);
        m_sessions.remove(owner);
    }
    // If the peer is refused here, the old session is already gone, but the address stays reserved
    // for the device.
    if (!m_peers.addPeer(publicKey, *address))
        fail(503, u"server_unavailable"_s, u"the WireGuard server did not take the peer"_s);
    TunnelSession s{accountId, deviceId,   publicKey,
                    *address,  locationId, QDateTime::currentDateTimeUtc()};
    // The returned reference points into the hash and is only good until the sessions next change;
    // find() has the same limit.
    return *m_sessions.insert(owner, s);
}

const TunnelSession* VpnSessions::find(const QString& accountId, const QString& deviceId) const {
    const auto it = m_sessions.constFind(ownerKey(accountId, deviceId));
    return it == m_sessions.cend() ? nullptr : &*it;
}

// The address stays with the device, so a later start() hands it the same one.
bool VpnSessions::end(const QString& accountId, const QString& deviceId) {
    const auto it = m_sessions.find(ownerKey(accountId, deviceId));
    if (it == m_sessions.end())
        return false;
    m_peers.removePeer(it->publicKey);
    m_sessions.erase(it);
    return true;
}

void VpnSessions::releaseDevice(const QString& accountId, const QString& deviceId) {
    end(accountId, deviceId);
    m_pool.release(ownerKey(accountId, deviceId));
}

// Removes every peer one by one before emptying the table, so the WireGuard device keeps no peer
// of an ended session.
void VpnSessions::clear() {
    for (const TunnelSession& s : std::as_const(m_sessions))
        m_peers.removePeer(s.publicKey);
    m_sessions.clear();
    m_pool.clear();
}

} // namespace devservice

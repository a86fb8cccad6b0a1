/*
 * Keeps peers in a list only; adding first removes any peer with the same key, so a key appears at
 * most once.
 */
#include "peer_manager.h"

namespace devservice {

bool RecordingPeerManager::addPeer(const QByteArray& publicKey, const QHostAddress& address) {
    removePeer(publicKey);
    m_peers.append(Peer{publicKey, address});
    return true;
}

void RecordingPeerManager::removePeer(const QByteArray& publicKey) {
    m_peers.removeIf([&](const Peer& p) { return p.publicKey == publicKey; });
}

} // namespace devservice

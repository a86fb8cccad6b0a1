#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>

namespace devservice {

// Where tunnel sessions meet the WireGuard server. The default only records what it is told;
// an implementation that drives a real wireguard-go interface (UAPI set with public_key,
// allowed_ip = address/32, and remove=true) replaces it without touching the session code.
class PeerManager {
public:
    virtual ~PeerManager() = default;
    // publicKey is the raw 32-byte key. Answers false when the peer could not be added.
    virtual bool addPeer(const QByteArray& publicKey, const QHostAddress& address) = 0;
    virtual void removePeer(const QByteArray& publicKey) = 0;
};

class RecordingPeerManager final : public PeerManager {
public:
    struct Peer {
        QByteArray publicKey;
        QHostAddress address;
    };

    bool addPeer(const QByteArray& publicKey, const QHostAddress& address) override;
    void removePeer(const QByteArray& publicKey) override;
    const QList<Peer>& peers() const { return m_peers; }

private:
    QList<Peer> m_peers;
};

} // namespace devservice

#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>

#include <optional>

namespace devservice {

// Where tunnel sessions meet the WireGuard server. The default only records what it is told;
// WireGuardPeerManager (wireguard_interface.h) drives a real wireguard-go interface instead,
// without touching the session code.
class PeerManager {
public:
    struct Peer {
        QByteArray publicKey; // raw 32 bytes
        QHostAddress address;
    };

    virtual ~PeerManager() = default;
    // publicKey is the raw 32-byte key. Answers false when the peer could not be added.
    virtual bool addPeer(const QByteArray& publicKey, const QHostAddress& address) = 0;
    virtual void removePeer(const QByteArray& publicKey) = 0;
    // The peers as the server sees them; nothing when it cannot be asked.
    virtual std::optional<QList<Peer>> peers() const = 0;
};

class RecordingPeerManager final : public PeerManager {
public:
    bool addPeer(const QByteArray& publicKey, const QHostAddress& address) override;
    void removePeer(const QByteArray& publicKey) override;
    std::optional<QList<Peer>> peers() const override { return m_peers; }

private:
    QList<Peer> m_peers;
};

} // namespace devservice

#pragma once

#include "peer_manager.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <memory>
#include <optional>

namespace devservice {

// One wireguard-go device's UAPI socket. Each operation uses its own connection, so a device
// that went away shows up as an error on the next call instead of a stale connection.
class Uapi {
public:
    explicit Uapi(QString socketPath);

    // Sends "set=1", the given key=value lines and the closing blank line. Answers the errno
    // the device reports (0 on success), or nothing when the socket failed (error says why).
    std::optional<int> set(const QByteArray& lines, QString& error) const;
    // The answer to "get=1" without its errno line; nothing on a failure.
    std::optional<QByteArray> get(QString& error) const;

    const QString& socketPath() const { return m_path; }

private:
    std::optional<QByteArray> exchange(const QByteArray& request, QString& error) const;

    QString m_path;
};

QString uapiSocketPath(const QString& interfaceName);

// Interface names end up in a socket path and in ip's arguments: letters, digits and . _ = + -
// only, 1 to 15 of them, and never "." or "..".
bool isValidInterfaceName(const QString& name);

// A wireguard-go interface that this process made: keyed, listening, given its address and up.
// It is deleted again when the object goes (wireguard-go exits with its interface).
class WireGuardInterface {
public:
    struct Settings {
        QString name;
        quint16 listenPort = 0;
        QHostAddress address; // the server's tunnel address
        int prefixLength = 24;
    };

    // privateKey is the raw 32-byte key; it reaches wireguard-go over the UAPI socket only and
    // is cleared here before returning. On failure whatever was made is removed again.
    static std::unique_ptr<WireGuardInterface> create(const Settings& settings,
                                                      QByteArray& privateKey, QString& error);
    ~WireGuardInterface();
    WireGuardInterface(const WireGuardInterface&) = delete;
    WireGuardInterface& operator=(const WireGuardInterface&) = delete;

    const QString& name() const { return m_name; }
    QString socketPath() const { return uapiSocketPath(m_name); }
    // Deletes the interface and waits briefly for wireguard-go to take its socket away.
    void remove();

private:
    explicit WireGuardInterface(QString name);

    QString m_name;
    bool m_present = true;
};

// Sessions become peers of a real wireguard-go interface: one /32 per peer.
class WireGuardPeerManager final : public PeerManager {
public:
    explicit WireGuardPeerManager(QString socketPath);

    bool addPeer(const QByteArray& publicKey, const QHostAddress& address) override;
    void removePeer(const QByteArray& publicKey) override;
    std::optional<QList<Peer>> peers() const override;

private:
    Uapi m_uapi;
};

} // namespace devservice

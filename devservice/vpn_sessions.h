#pragma once

#include "peer_manager.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QSet>
#include <QString>

#include <optional>

namespace devservice {

// Hands out tunnel addresses from an IPv4 prefix, one per device for as long as the
// device stays in its account. The prefix's first host address is the server's.
class AddressPool {
public:
    static std::optional<AddressPool> parse(const QString& cidr);

    std::optional<QHostAddress> addressFor(const QString& owner); // nothing when exhausted
    void release(const QString& owner);
    void clear();
    QHostAddress gateway() const { return QHostAddress(m_first - 1); }
    int prefixLength() const { return m_prefixLength; }

private:
    int m_prefixLength = 0;
    quint32 m_first = 0; // first address handed to devices
    quint32 m_last = 0;
    QHash<QString, quint32> m_byOwner;
    QSet<quint32> m_used;
};

struct TunnelSession {
    QString accountId;
    QString deviceId;
    QByteArray publicKey; // raw 32 bytes
    QHostAddress address;
    QString locationId;
    QDateTime connectedAt;
};

// One tunnel session per device; every start and end goes through the PeerManager.
class VpnSessions {
public:
    VpnSessions(PeerManager& peers, AddressPool pool);

    // Replaces the device's previous session and any session holding the same key.
    // Throws ApiError 503 server_full when no address is left.
    const TunnelSession& start(const QString& accountId, const QString& deviceId,
                               const QByteArray& publicKey, const QString& locationId);
    const TunnelSession* find(const QString& accountId, const QString& deviceId) const;
    bool end(const QString& accountId, const QString& deviceId);
    // The device left its account: end its session and give its address back.
    void releaseDevice(const QString& accountId, const QString& deviceId);
    void clear();
    QList<TunnelSession> all() const { return m_sessions.values(); }

private:
    PeerManager& m_peers;
    AddressPool m_pool;
    QHash<QString, TunnelSession> m_sessions; // by account/device
};

} // namespace devservice

#pragma once

// A blocking client of a wireguard-go interface's UAPI socket, for tests that check what the
// interface itself says. Independent of the tunnel plug-in's own client on purpose.

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QLocalSocket>
#include <QString>
#include <QStringList>

#include <algorithm>

namespace tolvane::test {

inline QString uapiSocket(const QString& interfaceName) {
    return QStringLiteral("/var/run/wireguard/") + interfaceName + QStringLiteral(".sock");
}

// One request, the answer up to its blank line; empty when the socket does not answer.
inline QByteArray uapiRequest(const QString& interfaceName, const QByteArray& request,
                              int timeoutMs = 3000) {
    QLocalSocket socket;
    socket.connectToServer(uapiSocket(interfaceName));
    if (!socket.waitForConnected(timeoutMs))
        return {};
    socket.write(request);
    QByteArray answer;
    QElapsedTimer clock;
    clock.start();
    while (!answer.endsWith("\n\n") && clock.elapsed() < timeoutMs) {
        if (socket.waitForReadyRead(200))
            answer += socket.readAll();
        else if (socket.state() != QLocalSocket::ConnectedState)
            break;
    }
    return answer;
}

// What a "get" reports.
struct UapiDevice {
    bool ok = false;
    QByteArray privateKey; // raw
    int listenPort = 0;
    int fwmark = 0;
    QHash<QByteArray, QStringList> peers; // Base64 public key -> allowed IPs
    QHash<QByteArray, qint64> handshakes; // Base64 public key -> last handshake (s)
    QHash<QByteArray, QString> endpoints; // Base64 public key -> endpoint
    QHash<QByteArray, int> keepalives;    // Base64 public key -> keepalive interval (s)
    qint64 newestHandshakeNs = 0;         // the newest handshake of any peer
};

inline UapiDevice uapiGet(const QString& interfaceName) {
    UapiDevice device;
    const QByteArray answer = uapiRequest(interfaceName, "get=1\n\n");
    if (!answer.contains("errno=0\n"))
        return device;
    device.ok = true;
    QByteArray current;
    qint64 seconds = 0;
    for (const QByteArray& line : answer.split('\n')) {
        const qsizetype eq = line.indexOf('=');
        const QByteArray key = line.left(eq);
        const QByteArray value = line.mid(eq + 1);
        if (key == "private_key") {
            device.privateKey = QByteArray::fromHex(value);
        } else if (key == "listen_port") {
            device.listenPort = value.toInt();
        } else if (key == "fwmark") {
            device.fwmark = value.toInt();
        } else if (key == "public_key") {
            current = QByteArray::fromHex(value).toBase64();
            device.peers.insert(current, {});
        } else if (current.isEmpty()) {
            continue;
        } else if (key == "last_handshake_time_sec") {
            device.handshakes.insert(current, value.toLongLong());
            seconds = value.toLongLong();
        } else if (key == "last_handshake_time_nsec") {
            device.newestHandshakeNs =
                std::max(device.newestHandshakeNs, seconds * 1'000'000'000 + value.toLongLong());
        } else if (key == "endpoint") {
            device.endpoints.insert(current, QString::fromLatin1(value));
        } else if (key == "persistent_keepalive_interval") {
            device.keepalives.insert(current, value.toInt());
        } else if (key == "allowed_ip") {
            device.peers[current].append(QString::fromLatin1(value));
        }
    }
    return device;
}

// A "set" with these lines; true when the interface accepted it.
inline bool uapiSet(const QString& interfaceName, const QByteArray& lines) {
    return uapiRequest(interfaceName, "set=1\n" + lines + '\n') == "errno=0\n\n";
}

} // namespace tolvane::test

#include "uapi.h"

#include <QCoroLocalSocket>
#include <QElapsedTimer>
#include <QLocalSocket>

#include <string.h>

using namespace Qt::StringLiterals;

namespace tolvane::wg {

namespace {

void wipe(QByteArray& bytes) {
    if (!bytes.isEmpty())
        explicit_bzero(bytes.data(), size_t(bytes.size()));
}

QByteArray endpointText(const Peer& peer) {
    const QByteArray host = peer.endpointHost.toLatin1();
    const QByteArray port = QByteArray::number(peer.endpointPort);
    return peer.endpointHost.contains(u':') ? '[' + host + "]:" + port : host + ':' + port;
}

} // namespace

QString uapiSocketPath(const QString& interfaceName) {
    return u"/var/run/wireguard/"_s + interfaceName + u".sock"_s;
}

QByteArray buildSetRequest(const Config& config, std::uint32_t fwmark) {
    QByteArray request;
    request.reserve(512);
    request += "set=1\nprivate_key=";
    request += config.privateKey.hex();
    request += '\n';
    if (fwmark != 0)
        request += "fwmark=" + QByteArray::number(fwmark) + '\n';
    request += "replace_peers=true\n";
    for (const Peer& peer : config.peers) {
        request += "public_key=" + peer.publicKey.hex() + '\n';
        request += "endpoint=" + endpointText(peer) + '\n';
        if (peer.persistentKeepalive)
            request +=
                "persistent_keepalive_interval=" + QByteArray::number(*peer.persistentKeepalive) +
                '\n';
        request += "replace_allowed_ips=true\n";
        for (const IpPrefix& prefix : peer.allowedIps)
            request += "allowed_ip=" + prefix.text().toLatin1() + '\n';
    }
    request += '\n';
    return request;
}

DeviceStatus parseGetAnswer(const QByteArray& answer) {
    DeviceStatus status;
    bool sawErrno = false;
    for (const QByteArray& line : answer.split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0)
            continue;
        const QByteArray key = line.left(eq);
        const QByteArray value = line.mid(eq + 1);
        if (key == "errno") {
            sawErrno = true;
            if (value.toInt() != 0)
                throw UapiError("the tunnel daemon reported an error");
        } else if (key == "last_handshake_time_sec") {
            status.lastHandshakeSec =
                std::max<std::int64_t>(status.lastHandshakeSec, value.toLongLong());
        } else if (key == "rx_bytes") {
            status.rxBytes += value.toULongLong();
        } else if (key == "tx_bytes") {
            status.txBytes += value.toULongLong();
        }
    }
    if (!sawErrno)
        throw UapiError("the tunnel daemon's answer was cut short");
    return status;
}

int parseSetAnswer(const QByteArray& answer) {
    for (const QByteArray& line : answer.split('\n')) {
        if (line.startsWith("errno="))
            return line.mid(6).toInt();
    }
    throw UapiError("the tunnel daemon's answer was cut short");
}

QCoro::Task<QByteArray> uapiExchange(QString socketPath, QByteArray request,
                                     std::chrono::milliseconds timeout) {
    QLocalSocket socket;
    // A local connect completes or fails at once; only a full backlog leaves it pending.
    socket.connectToServer(socketPath);
    if (socket.state() == QLocalSocket::ConnectingState)
        co_await qCoro(socket).waitForConnected(timeout);
    if (socket.state() != QLocalSocket::ConnectedState) {
        wipe(request);
        throw UapiError("the tunnel daemon's control socket is not reachable");
    }
    socket.write(request);
    wipe(request);
    QByteArray answer;
    QElapsedTimer elapsed;
    elapsed.start();
    // Every answer ends with an "errno=N" line and a blank line.
    while (!(answer.endsWith("\n\n") && answer.contains("errno="))) {
        const auto left = timeout - std::chrono::milliseconds(elapsed.elapsed());
        if (left.count() <= 0 || socket.state() != QLocalSocket::ConnectedState)
            throw UapiError("the tunnel daemon did not answer");
        if (socket.bytesAvailable() == 0 && !co_await qCoro(socket).waitForReadyRead(left))
            throw UapiError("the tunnel daemon did not answer");
        answer += socket.readAll();
    }
    co_return answer;
}

} // namespace tolvane::wg

#include "uapi.h"

#include <algorithm>
#include <limits>

namespace tolvane::wg {

namespace {

QByteArray endpointText(const Peer& peer) {
    const QByteArray host = peer.endpointHost.toLatin1();
    const QByteArray port = QByteArray::number(peer.endpointPort);
    return peer.endpointHost.contains(u':') ? '[' + host + "]:" + port : host + ':' + port;
}

// The number of an "errno=" line: decimal, as the daemon writes it. Anything else is no number,
// never a success.
// Counters of several peers summed; a total past the type's range stays at its top rather
// than wrapping round to a small number.
quint64 saturatingAdd(quint64 total, quint64 more) {
    return more > std::numeric_limits<quint64>::max() - total ? std::numeric_limits<quint64>::max()
                                                              : total + more;
}

int errnoOf(const QByteArray& value) {
    const QByteArray digits = value.startsWith('-') ? value.mid(1) : value;
    const bool decimal =
        !digits.isEmpty() && digits.size() <= 9 &&
        std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!decimal)
        throw UapiError("the tunnel daemon's answer is malformed");
    return value.toInt();
}

} // namespace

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
            if (errnoOf(value) != 0)
                throw UapiError("the tunnel daemon reported an error");
        } else if (key == "last_handshake_time_sec") {
            status.lastHandshakeSec =
                std::max<std::int64_t>(status.lastHandshakeSec, value.toLongLong());
        } else if (key == "rx_bytes") {
            status.rxBytes = saturatingAdd(status.rxBytes, value.toULongLong());
        } else if (key == "tx_bytes") {
            status.txBytes = saturatingAdd(status.txBytes, value.toULongLong());
        }
    }
    if (!sawErrno)
        throw UapiError("the tunnel daemon's answer was cut short");
    return status;
}

int parseSetAnswer(const QByteArray& answer) {
    for (const QByteArray& line : answer.split('\n')) {
        if (line.startsWith("errno="))
            return errnoOf(line.mid(6));
    }
    throw UapiError("the tunnel daemon's answer was cut short");
}

} // namespace tolvane::wg

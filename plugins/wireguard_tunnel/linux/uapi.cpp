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

} // namespace

QString uapiSocketPath(const QString& interfaceName) {
    return u"/var/run/wireguard/"_s + interfaceName + u".sock"_s;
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

/*
 * Serves HTTP/1.1 over TLS. The server wraps each accepted descriptor in a TLS socket and an
 * HttpConnection, which feeds the bytes to an HttpRequestReader. Each whole request goes to the
 * handler along with an HttpResponder, whose answer comes back through send. A connection holds
 * one request at a time, and m_busy marks that an answer is still owed. A refusal is answered and
 * then closes the connection, after reading away as much of the refused body as the reader allows.
 */
#include "http_server.h"

#include "devservice/http_status.h"

#include <QSslSocket>
#include <QTimer>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace devservice {

HttpResponse HttpResponse::json(int status, const QByteArray& body) {
    HttpResponse r;
    r.status = status;
    r.body = body;
    return r;
}

HttpResponse HttpResponse::empty(int status) {
    HttpResponse r;
    r.status = status;
    // With no content type, send writes no Content-Type header; with the default 204 it also
    // writes no Content-Length and no body.
    r.contentType.clear();
    return r;
}

namespace {

QByteArray errorBody(const char* code, const char* message) {
    return QByteArray(R"({"error":")") + code + R"(","message":")" + message + R"("})";
}

} // namespace

// One client connection: reads one request at a time, hands it to the handler and waits for
// its answer before reading the next (clients here do not pipeline).
class HttpConnection : public QObject {
    Q_OBJECT
public:
    HttpConnection(QSslSocket* socket, const HttpLimits& limits, const HttpServer::Handler& handler,
                   QObject* parent)
        : QObject(parent)
        , m_socket(socket)
        , m_limits(limits)
        , m_handler(handler)
        , m_reader(limits) {
        // The socket becomes a child of the connection, so both are deleted together when
        // deleteLater runs.
        m_socket->setParent(this);
        m_idle.setSingleShot(true);
        m_idle.setInterval(m_limits.idleTimeoutMs);
        connect(&m_idle, &QTimer::timeout, this, [this] { m_socket->abort(); });
        connect(m_socket, &QSslSocket::readyRead, this, &HttpConnection::process);
        connect(m_socket, &QSslSocket::disconnected, this, &QObject::deleteLater);
        connect(m_socket, &QSslSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
            // An error on a socket that is still connected is left to the disconnected signal or
            // the idle timer; only a socket that has already dropped ends the connection here.
            if (m_socket->state() != QAbstractSocket::ConnectedState)
                deleteLater();
        });
        connect(m_socket, &QSslSocket::sslErrors, this,
                [this](const QList<QSslError>&) { m_socket->abort(); });
        // The timer starts before the handshake, so a client that connects but never completes TLS
        // is also aborted.
        m_idle.start();
    }

    void send(const HttpResponse& response) {
        // Only an owed answer is written, so a second respond for the same request is ignored.
        if (!m_busy)
            return;
        QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                         reasonPhrase(response.status) + "\r\n";
        if (!response.contentType.isEmpty())
            out += "Content-Type: " + response.contentType + "\r\n";
        if (response.status != 204)
            out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        out += "Cache-Control: no-store\r\n";
        out += m_keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
        if (response.status != 204)
            out += response.body;
        m_socket->write(out);
        m_busy = false;
        m_idle.start();
        if (!m_keepAlive) {
            m_closing = true;
            // A refused body still arriving is read away first; closing on it would reset the
            // connection and the client would never see the answer.
            if (m_drain == 0)
                m_socket->disconnectFromHost();
            return;
        }
        // Bytes of a following request may already sit in the reader, and no new readyRead will
        // come for them, so processing is queued.
        if (m_reader.hasBuffered())
            QTimer::singleShot(0, this, &HttpConnection::process);
    }

private:
    // After a framing error the rest of the stream cannot be trusted: answer and close, after
    // reading away what is left of a body that is still on its way.
    void fail(const HttpRefusal& refusal) {
        // Marking the connection busy lets the guard in send pass for this refusal.
        m_busy = true;
        m_keepAlive = false;
        m_closing = true;
        m_drain = refusal.drain;
        send(HttpResponse::json(refusal.status, errorBody(refusal.code, refusal.message)));
        // Body bytes already in the socket buffer raise no new readyRead, so they are skipped now.
        if (m_drain > 0)
            process();
    }

    void process() {
        if (m_closing) {
            // skip answers -1 on error, which counts as nothing dropped. Any progress restarts the
            // idle timer, so a slow but moving upload is read away while a stalled one is aborted.
            const qint64 dropped = m_socket->skip(m_drain);
            m_drain -= qMax<qint64>(dropped, 0);
            if (dropped > 0)
                m_idle.start();
            if (m_drain == 0 && m_socket->state() == QAbstractSocket::ConnectedState)
                m_socket->disconnectFromHost();
            return;
        }
        // Bytes are still buffered while an answer is pending; they are parsed once send queues
        // the next process call.
        m_reader.append(m_socket->readAll());
        m_idle.start();
        if (m_busy)
            return;
        HttpRequestReader::Result next = m_reader.next();
        if (const auto* refusal = std::get_if<HttpRefusal>(&next))
            return fail(*refusal);
        auto* request = std::get_if<HttpRequest>(&next);
        if (!request)
            return;
        m_keepAlive = m_reader.keepAlive();
        m_busy = true;
        m_idle.stop(); // a deliberately delayed answer is not an idle client
        // The responder holds a guarded pointer, so an answer that arrives after this connection
        // is deleted is dropped.
        m_handler(*request, HttpResponder(this));
    }

    QSslSocket* m_socket;
    HttpLimits m_limits;
    HttpServer::Handler m_handler;
    HttpRequestReader m_reader;
    QTimer m_idle;
    bool m_busy = false;
    bool m_keepAlive = true;
    bool m_closing = false;
    qint64 m_drain = 0;
};

HttpResponder::HttpResponder(HttpConnection* connection)
    : m_connection(connection) {}

void HttpResponder::respond(const HttpResponse& response) const {
    if (m_connection)
        m_connection->send(response);
}

HttpServer::HttpServer(QSslConfiguration tls, HttpLimits limits, Handler handler, QObject* parent)
    : QTcpServer(parent)
    , m_tls(std::move(tls))
    , m_limits(limits)
    , m_handler(std::move(handler)) {}

void HttpServer::incomingConnection(qintptr descriptor) {
    auto* socket = new QSslSocket;
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    socket->setSslConfiguration(m_tls);
    new HttpConnection(socket, m_limits, m_handler, this);
    // Encryption starts only after the connection has hooked up the socket's signals, so no
    // readyRead or error is missed.
    socket->startServerEncryption();
}

} // namespace devservice

#include "http_server.moc"

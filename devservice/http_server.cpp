#include "http_server.h"

#include <QSslSocket>
#include <QTimer>
#include <QUrl>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace devservice {

QByteArray HttpRequest::header(const QByteArray& lowerName) const {
    for (const auto& [name, value] : headers) {
        if (name == lowerName)
            return value;
    }
    return {};
}

HttpResponse HttpResponse::json(int status, const QByteArray& body) {
    HttpResponse r;
    r.status = status;
    r.body = body;
    return r;
}

HttpResponse HttpResponse::empty(int status) {
    HttpResponse r;
    r.status = status;
    r.contentType.clear();
    return r;
}

namespace {

QByteArray reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 413:
        return "Content Too Large";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "Status";
    }
}

// Bodies up to this size are read away after a 413 so the client sees the answer.
constexpr qint64 kMaxDrain = 16 * 1024 * 1024;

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
        , m_handler(handler) {
        m_socket->setParent(this);
        m_idle.setSingleShot(true);
        m_idle.setInterval(m_limits.idleTimeoutMs);
        connect(&m_idle, &QTimer::timeout, this, [this] { m_socket->abort(); });
        connect(m_socket, &QSslSocket::readyRead, this, &HttpConnection::process);
        connect(m_socket, &QSslSocket::disconnected, this, &QObject::deleteLater);
        connect(m_socket, &QSslSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
            if (m_socket->state() != QAbstractSocket::ConnectedState)
                deleteLater();
        });
        connect(m_socket, &QSslSocket::sslErrors, this,
                [this](const QList<QSslError>&) { m_socket->abort(); });
        m_idle.start();
    }

    void send(const HttpResponse& response) {
        if (!m_busy)
            return;
        QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                         reason(response.status) + "\r\n";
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
        if (!m_buffer.isEmpty())
            QTimer::singleShot(0, this, &HttpConnection::process);
    }

private:
    // After a framing error the rest of the stream cannot be trusted: answer and close, after
    // reading away up to drain bytes of a body that is still on its way.
    void fail(int status, const char* code, const char* message, qint64 drain = 0) {
        m_busy = true;
        m_keepAlive = false;
        m_closing = true;
        m_drain = qMax<qint64>(0, drain);
        send(HttpResponse::json(status, errorBody(code, message)));
        if (m_drain > 0) {
            m_drain = qMax<qint64>(0, m_drain - m_buffer.size());
            m_buffer.clear();
            process();
        }
        m_buffer.clear();
    }

    void process() {
        if (m_closing) {
            const qint64 dropped = m_socket->skip(m_drain);
            m_drain -= qMax<qint64>(dropped, 0);
            if (dropped > 0)
                m_idle.start();
            if (m_drain == 0 && m_socket->state() == QAbstractSocket::ConnectedState)
                m_socket->disconnectFromHost();
            return;
        }
        m_buffer += m_socket->readAll();
        m_idle.start();
        if (m_busy)
            return;
        if (!m_haveHead) {
            const qsizetype end = m_buffer.indexOf("\r\n\r\n");
            if (end < 0) {
                if (m_buffer.size() > m_limits.maxHeaderBytes)
                    fail(431, "headers_too_large", "request headers too large");
                return;
            }
            if (end > m_limits.maxHeaderBytes)
                return fail(431, "headers_too_large", "request headers too large");
            if (!parseHead(m_buffer.left(end)))
                return;
            m_buffer.remove(0, end + 4);
            m_haveHead = true;
        }
        if (m_buffer.size() < m_bodyLength)
            return;
        m_request.body = m_buffer.left(m_bodyLength);
        m_buffer.remove(0, m_bodyLength);
        m_haveHead = false;
        m_busy = true;
        m_idle.stop(); // a deliberately delayed answer is not an idle client
        HttpRequest request = std::move(m_request);
        m_request = {};
        m_handler(request, HttpResponder(this));
    }

    bool parseHead(const QByteArray& head) {
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        if (first.size() != 3 || !first[2].startsWith("HTTP/1.")) {
            fail(400, "invalid_request", "malformed request line");
            return false;
        }
        m_request.method = first[0];
        const bool tokenMethod = !m_request.method.isEmpty() && m_request.method.size() <= 16 &&
                                 std::all_of(m_request.method.cbegin(), m_request.method.cend(),
                                             [](char c) { return c >= 'A' && c <= 'Z'; });
        if (!tokenMethod) {
            fail(400, "invalid_request", "malformed method");
            return false;
        }
        const QByteArray target = first[1];
        if (!target.startsWith('/')) {
            fail(400, "invalid_request", "malformed request target");
            return false;
        }
        const qsizetype question = target.indexOf('?');
        m_request.path =
            QUrl::fromPercentEncoding(target.left(question < 0 ? target.size() : question));
        if (question >= 0)
            m_request.query = QUrlQuery(QString::fromUtf8(target.mid(question + 1)));
        m_keepAlive = first[2] != "HTTP/1.0";
        m_bodyLength = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            if (line.isEmpty())
                continue;
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0 || lines.size() > 200) {
                fail(400, "invalid_request", "malformed header");
                return false;
            }
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            m_request.headers.append({name, value});
            if (name == "connection") {
                const QByteArray v = value.toLower();
                if (v.contains("close"))
                    m_keepAlive = false;
                else if (v.contains("keep-alive"))
                    m_keepAlive = true;
            } else if (name == "transfer-encoding") {
                fail(501, "invalid_request",
                     "chunked bodies are not supported; send Content-Length");
                return false;
            } else if (name == "content-length") {
                bool ok = false;
                const qint64 length = value.toLongLong(&ok);
                if (!ok || length < 0 || value.startsWith('+')) {
                    fail(400, "invalid_request", "malformed Content-Length");
                    return false;
                }
                if (length > m_limits.maxBodyBytes) {
                    // The head is consumed by the caller only on success: drop it here.
                    m_buffer.remove(0, m_buffer.indexOf("\r\n\r\n") + 4);
                    fail(413, "request_too_large", "request body too large",
                         length <= kMaxDrain ? length : 0);
                    return false;
                }
                m_bodyLength = length;
            }
        }
        return true;
    }

    QSslSocket* m_socket;
    HttpLimits m_limits;
    HttpServer::Handler m_handler;
    QTimer m_idle;
    QByteArray m_buffer;
    HttpRequest m_request;
    qint64 m_bodyLength = 0;
    bool m_haveHead = false;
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
    socket->startServerEncryption();
}

} // namespace devservice

#include "http_server.moc"

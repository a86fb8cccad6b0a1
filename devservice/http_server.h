#pragma once

// A small HTTP/1.1 server over TLS. Qt HttpServer 6.4 keeps a raw socket pointer in a
// deferred responder (a delayed answer to a client that hung up would write to freed memory)
// and buffers bodies without a limit; both matter here, so the service speaks HTTP itself.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QUrlQuery>

#include <functional>
#include <utility>

namespace devservice {

struct HttpRequest {
    QByteArray method;
    QString path; // percent-decoded, without the query
    QUrlQuery query;
    QList<std::pair<QByteArray, QByteArray>> headers; // names lower-cased
    QByteArray body;

    QByteArray header(const QByteArray& lowerName) const;
};

struct HttpResponse {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";

    static HttpResponse json(int status, const QByteArray& body);
    static HttpResponse empty(int status = 204);
};

class HttpConnection;

// Answers one request, now or later; harmless when the connection has gone meanwhile.
class HttpResponder {
public:
    explicit HttpResponder(HttpConnection* connection);
    void respond(const HttpResponse& response) const;

private:
    QPointer<HttpConnection> m_connection;
};

struct HttpLimits {
    qsizetype maxHeaderBytes = 32 * 1024;
    qint64 maxBodyBytes = 64 * 1024;
    int idleTimeoutMs = 60000;
};

class HttpServer : public QTcpServer {
    Q_OBJECT
public:
    using Handler = std::function<void(const HttpRequest&, const HttpResponder&)>;

    HttpServer(QSslConfiguration tls, HttpLimits limits, Handler handler,
               QObject* parent = nullptr);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    QSslConfiguration m_tls;
    HttpLimits m_limits;
    Handler m_handler;
};

} // namespace devservice

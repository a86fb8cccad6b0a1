#pragma once

// A small HTTP/1.1 server over TLS. Qt HttpServer 6.4 keeps a raw socket pointer in a
// deferred responder (a delayed answer to a client that hung up would write to freed memory)
// and buffers bodies without a limit; both matter here, so the service speaks HTTP itself.

#include "http_request.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QTcpServer>

#include <functional>

namespace devservice {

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

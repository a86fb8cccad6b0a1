#pragma once

// An in-process HTTPS/1.1 server on loopback for tests, with a throw-away certificate authority.
//
//   TestCertificateAuthority ca;  // a fresh CA (EC P-256) made with libcrypto
//   HttpsTestServer server(ca.issue({u"127.0.0.1"_s, u"localhost"_s}));
//   server.route("GET", u"/v1/me"_s,
//                [](const HttpRequest&) { return HttpResponse::json(200, {}); });
//   QVERIFY(server.listenLoopback());
//   ca.writePem(dir.filePath(u"ca.pem"_s));  // hand it to the client as an extra root
//
// Every request is recorded (method, path, headers, body) when it arrives, before its handler's
// answer is delayed. Unrouted requests get 404 {"error":"not_found"}.
// Part of tolvane_test_support, which every test links; LocalService wraps it for most tests.

#include <QByteArray>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpServer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

namespace tolvane::test {

struct TestCertificate {
    QSslCertificate certificate;
    QSslKey key;
};

class TestCertificateAuthority {
public:
    explicit TestCertificateAuthority(
        const QString& commonName = QStringLiteral("Tolvane Test CA"));
    ~TestCertificateAuthority();
    TestCertificateAuthority(const TestCertificateAuthority&) = delete;
    TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

    QSslCertificate certificate() const;
    QByteArray certificatePem() const;
    // Writes the CA certificate as PEM; false when the file cannot be written.
    bool writePem(const QString& path) const;

    // A server certificate signed by this authority. Each name is put in the subject alternative
    // names as an IP address when it parses as one, otherwise as a DNS name.
    TestCertificate issue(const QStringList& names,
                          std::chrono::hours validFor = std::chrono::hours(24)) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

struct HttpRequest {
    QByteArray method;
    QString path;      // without the query, percent-decoded
    QByteArray target; // the request target as it was sent, still percent-encoded
    QString query;     // without the '?'
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // The first header of that name (case-insensitive); null when absent.
    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;
    // The body as a JSON object (empty when it is none).
    QJsonObject json() const;
};

struct HttpResponse {
    int status = 200;
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers;
    std::chrono::milliseconds delay{0}; // the answer is written this long after the request came

    static HttpResponse json(int status, const QJsonObject& body);
    static HttpResponse json(int status, const QJsonArray& body);
    static HttpResponse error(int status, const QString& code); // {"error": code}
    static HttpResponse text(int status, const QByteArray& body,
                             const QByteArray& contentType = "text/plain");
    static HttpResponse empty(int status = 204);
    HttpResponse after(std::chrono::milliseconds wait) &&;
};

class HttpsTestServer : public QTcpServer {
    Q_OBJECT
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    explicit HttpsTestServer(TestCertificate identity, QObject* parent = nullptr);
    ~HttpsTestServer() override;

    // Listens on 127.0.0.1 (or another loopback address) on a free port.
    bool listenLoopback(const QHostAddress& address = QHostAddress::LocalHost);
    // https://<address>:<port>, or with `host` in place of the address (the certificate must name
    // it).
    QUrl baseUrl(const QString& host = {}) const;

    // Replaces any handler for the same method and path.
    void route(const QByteArray& method, const QString& path, Handler handler);
    void clearRoutes();

    QList<HttpRequest> requests() const { return m_requests; }
    QList<HttpRequest> requestsTo(const QByteArray& method, const QString& path) const;
    int count(const QByteArray& method, const QString& path) const;
    void clearRequests() { m_requests.clear(); }
    // TLS connections whose handshake finished.
    int handshakes() const { return m_handshakes; }

Q_SIGNALS:
    void requestReceived(const tolvane::test::HttpRequest& request);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    class Connection;
    friend class Connection;

    HttpResponse answer(const HttpRequest& request);

    TestCertificate m_identity;
    QList<std::pair<std::pair<QByteArray, QString>, Handler>> m_routes;
    QList<HttpRequest> m_requests;
    int m_handshakes = 0;
};

} // namespace tolvane::test

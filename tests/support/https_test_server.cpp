#include "support/https_test_server.h"

#include "devservice/http_status.h"

#include <QFile>
#include <QJsonDocument>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <stdexcept>

namespace tolvane::test {

using namespace Qt::StringLiterals;

// ---------------------------------------------------------------------------------------------
// Certificate authority

namespace {

struct KeyDeleter {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertDeleter {
    void operator()(X509* x) const { X509_free(x); }
};
struct BioDeleter {
    void operator()(BIO* b) const { BIO_free(b); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using CertPtr = std::unique_ptr<X509, CertDeleter>;
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

void check(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(std::string("test CA: ") + what);
}

KeyPtr newKey() {
    KeyPtr key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

CertPtr newCertificate(EVP_PKEY* subjectKey, const QString& commonName, long validSeconds) {
    CertPtr cert(X509_new());
    check(cert != nullptr, "certificate");
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    check(RAND_bytes(serial, sizeof serial) == 1, "serial");
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), validSeconds);
    X509_set_pubkey(cert.get(), subjectKey);
    const QByteArray cn = commonName.toUtf8();
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(cn.constData()), -1, -1, 0);
    return cert;
}

QByteArray certToPem(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(bio.get(), cert) == 1, "PEM");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, static_cast<qsizetype>(size));
}

QByteArray keyToPem(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "key PEM");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, static_cast<qsizetype>(size));
}

} // namespace

struct TestCertificateAuthority::Impl {
    KeyPtr key;
    CertPtr cert;
};

TestCertificateAuthority::TestCertificateAuthority(const QString& commonName)
    : d(std::make_unique<Impl>()) {
    d->key = newKey();
    d->cert = newCertificate(d->key.get(), commonName, 30L * 24 * 3600);
    X509_set_issuer_name(d->cert.get(), X509_get_subject_name(d->cert.get()));
    addExtension(d->cert.get(), d->cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(d->cert.get(), d->cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(d->cert.get(), d->cert.get(), NID_subject_key_identifier, "hash");
    check(X509_sign(d->cert.get(), d->key.get(), EVP_sha256()) > 0, "CA signature");
}

TestCertificateAuthority::~TestCertificateAuthority() = default;

QByteArray TestCertificateAuthority::certificatePem() const {
    return certToPem(d->cert.get());
}

QSslCertificate TestCertificateAuthority::certificate() const {
    return QSslCertificate(certificatePem(), QSsl::Pem);
}

bool TestCertificateAuthority::writePem(const QString& path) const {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray pem = certificatePem();
    return file.write(pem) == pem.size();
}

TestCertificate TestCertificateAuthority::issue(const QStringList& names,
                                                std::chrono::hours validFor) const {
    KeyPtr key = newKey();
    const QString cn = names.isEmpty() ? u"test"_s : names.first();
    CertPtr cert = newCertificate(key.get(), cn, static_cast<long>(validFor.count()) * 3600);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(d->cert.get()));
    addExtension(cert.get(), d->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), d->cert.get(), NID_key_usage, "critical,digitalSignature");
    addExtension(cert.get(), d->cert.get(), NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), d->cert.get(), NID_subject_key_identifier, "hash");
    addExtension(cert.get(), d->cert.get(), NID_authority_key_identifier, "keyid:always");
    if (!names.isEmpty()) {
        QStringList entries;
        for (const QString& name : names)
            entries << (QHostAddress(name).isNull() ? u"DNS:"_s : u"IP:"_s) + name;
        addExtension(cert.get(), d->cert.get(), NID_subject_alt_name,
                     entries.join(u',').toUtf8().constData());
    }
    check(X509_sign(cert.get(), d->key.get(), EVP_sha256()) > 0, "signature");
    return TestCertificate{QSslCertificate(certToPem(cert.get()), QSsl::Pem),
                           QSslKey(keyToPem(key.get()), QSsl::Ec, QSsl::Pem)};
}

// ---------------------------------------------------------------------------------------------
// Requests and responses

QByteArray HttpRequest::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool HttpRequest::hasHeader(const QByteArray& name) const {
    return std::any_of(headers.cbegin(), headers.cend(), [&](const auto& h) {
        return h.first.compare(name, Qt::CaseInsensitive) == 0;
    });
}

QJsonObject HttpRequest::json() const {
    return QJsonDocument::fromJson(body).object();
}

HttpResponse HttpResponse::json(int status, const QJsonObject& body) {
    return HttpResponse{status,
                        QJsonDocument(body).toJson(QJsonDocument::Compact),
                        {{"Content-Type", "application/json"}},
                        {}};
}

HttpResponse HttpResponse::json(int status, const QJsonArray& body) {
    return HttpResponse{status,
                        QJsonDocument(body).toJson(QJsonDocument::Compact),
                        {{"Content-Type", "application/json"}},
                        {}};
}

HttpResponse HttpResponse::error(int status, const QString& code) {
    return json(status, QJsonObject{{u"error"_s, code}});
}

HttpResponse HttpResponse::text(int status, const QByteArray& body, const QByteArray& contentType) {
    return HttpResponse{status, body, {{"Content-Type", contentType}}, {}};
}

HttpResponse HttpResponse::empty(int status) {
    return HttpResponse{status, {}, {}, {}};
}

HttpResponse HttpResponse::after(std::chrono::milliseconds wait) && {
    delay = wait;
    return std::move(*this);
}

// ---------------------------------------------------------------------------------------------
// Server

// One accepted TLS connection; reads HTTP/1.1 requests one after another.
class HttpsTestServer::Connection : public QObject {
public:
    Connection(HttpsTestServer* server, QSslSocket* socket)
        : QObject(server)
        , m_server(server)
        , m_socket(socket) {
        socket->setParent(this);
        QObject::connect(socket, &QSslSocket::encrypted, this,
                         [this] { ++m_server->m_handshakes; });
        QObject::connect(socket, &QSslSocket::readyRead, this, [this] { onReadyRead(); });
        QObject::connect(socket, &QSslSocket::disconnected, this, [this] { deleteLater(); });
        QObject::connect(socket, &QSslSocket::errorOccurred, this,
                         [this](QAbstractSocket::SocketError) {
                             m_socket->abort();
                             deleteLater();
                         });
    }

private:
    void onReadyRead() {
        m_buffer += m_socket->readAll();
        while (parseOne()) {
        }
    }

    bool parseOne() {
        const qsizetype headerEnd = m_buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return false;
        const QList<QByteArray> lines = m_buffer.left(headerEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        HttpRequest request;
        request.method = requestLine.value(0);
        const QByteArray target = requestLine.value(1);
        request.target = target;
        const qsizetype q = target.indexOf('?');
        request.path = QUrl::fromPercentEncoding(q < 0 ? target : target.left(q));
        if (q >= 0)
            request.query = QString::fromUtf8(target.mid(q + 1));
        qsizetype contentLength = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed();
            const QByteArray value = line.mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name.compare("content-length", Qt::CaseInsensitive) == 0)
                contentLength = value.toLongLong();
        }
        const qsizetype total = headerEnd + 4 + contentLength;
        if (m_buffer.size() < total)
            return false;
        request.body = m_buffer.mid(headerEnd + 4, contentLength);
        m_buffer.remove(0, total);

        m_server->m_requests.append(request);
        Q_EMIT m_server->requestReceived(request);
        const HttpResponse response = m_server->answer(request);
        const QByteArray wire = serialize(response, request.method == "HEAD");
        if (response.delay.count() <= 0) {
            m_socket->write(wire);
        } else {
            QPointer<QSslSocket> socket(m_socket);
            QTimer::singleShot(response.delay, this, [socket, wire] {
                if (socket && socket->state() == QAbstractSocket::ConnectedState)
                    socket->write(wire);
            });
        }
        return true;
    }

    static QByteArray serialize(const HttpResponse& response, bool head) {
        QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                         devservice::reasonPhrase(response.status) + "\r\n";
        for (const auto& [name, value] : response.headers)
            out += name + ": " + value + "\r\n";
        const bool bodyless = response.status == 204 || response.status == 304 ||
                              (response.status >= 100 && response.status < 200);
        if (!bodyless)
            out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        out += "Connection: keep-alive\r\n\r\n";
        if (!bodyless && !head)
            out += response.body;
        return out;
    }

    HttpsTestServer* m_server;
    QSslSocket* m_socket;
    QByteArray m_buffer;
};

HttpsTestServer::HttpsTestServer(TestCertificate identity, QObject* parent)
    : QTcpServer(parent)
    , m_identity(std::move(identity)) {}

HttpsTestServer::~HttpsTestServer() = default;

bool HttpsTestServer::listenLoopback(const QHostAddress& address) {
    return listen(address, 0);
}

QUrl HttpsTestServer::baseUrl(const QString& host) const {
    QUrl url;
    url.setScheme(u"https"_s);
    url.setHost(host.isEmpty() ? serverAddress().toString() : host);
    url.setPort(serverPort());
    return url;
}

void HttpsTestServer::route(const QByteArray& method, const QString& path, Handler handler) {
    for (auto& entry : m_routes) {
        if (entry.first.first == method && entry.first.second == path) {
            entry.second = std::move(handler);
            return;
        }
    }
    m_routes.append({{method, path}, std::move(handler)});
}

void HttpsTestServer::clearRoutes() {
    m_routes.clear();
}

QList<HttpRequest> HttpsTestServer::requestsTo(const QByteArray& method,
                                               const QString& path) const {
    QList<HttpRequest> matching;
    for (const HttpRequest& r : m_requests) {
        if (r.method == method && r.path == path)
            matching.append(r);
    }
    return matching;
}

int HttpsTestServer::count(const QByteArray& method, const QString& path) const {
    return static_cast<int>(requestsTo(method, path).size());
}

HttpResponse HttpsTestServer::answer(const HttpRequest& request) {
    for (const auto& entry : m_routes) {
        if (entry.first.first == request.method && entry.first.second == request.path)
            return entry.second(request);
    }
    return HttpResponse::error(404, u"not_found"_s);
}

void HttpsTestServer::incomingConnection(qintptr socketDescriptor) {
    auto* socket = new QSslSocket;
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        delete socket;
        return;
    }
    socket->setLocalCertificate(m_identity.certificate);
    socket->setPrivateKey(m_identity.key);
    socket->setPeerVerifyMode(QSslSocket::VerifyNone);
    new Connection(this, socket);
    socket->startServerEncryption();
}

} // namespace tolvane::test

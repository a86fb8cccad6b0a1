#include "core/api/trust.h"

#include "tolvane/platform/log.h"

#include <QFile>
#include <QHostAddress>
#include <QSsl>
#include <QSslSocket>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>

namespace tolvane {

QList<QSslCertificate> embeddedRootCertificates() {
    QList<QSslCertificate> roots;
    for (const EmbeddedRoot& root : embeddedRootSources())
        roots += QSslCertificate::fromData(QByteArray(root.pem), QSsl::Pem);
    return roots;
}

QSslConfiguration apiSslConfiguration() {
    // Any CA certificate set here would stop the on-demand lookup of the system's roots.
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return config;
}

AddedRoots::AddedRoots(QString extraCaFile)
    : m_extraCaFile(std::move(extraCaFile)) {}

const QList<QSslCertificate>& AddedRoots::certificates() const {
    if (!m_roots) {
        QList<QSslCertificate> roots = embeddedRootCertificates();
        if (!m_extraCaFile.isEmpty()) {
            QFile file(m_extraCaFile);
            if (file.open(QIODevice::ReadOnly))
                roots += QSslCertificate::fromData(file.readAll(), QSsl::Pem);
            else
                qCWarning(lcApi())
                    << "extra root certificates unreadable, not trusted:" << m_extraCaFile
                    << file.errorString();
        }
        m_roots = std::move(roots);
    }
    return *m_roots;
}

bool AddedRoots::settles(const QList<QSslError>& errors, const QList<QSslCertificate>& chain,
                         const QString& host) const {
    if (errors.isEmpty() || chain.isEmpty())
        return false;
    // Only an unknown issuer can be settled; a wrong name, an expired or revoked certificate or
    // anything else fails as it would with the system's roots alone.
    for (const QSslError& error : errors) {
        switch (error.error()) {
        case QSslError::UnableToGetIssuerCertificate:
        case QSslError::UnableToGetLocalIssuerCertificate:
        case QSslError::UnableToVerifyFirstCertificate:
        case QSslError::SelfSignedCertificateInChain:
        case QSslError::CertificateUntrusted:
            break;
        default:
            return false;
        }
    }
    return chainVerifiesTo(chain, certificates(), host);
}

namespace {

struct X509Deleter {
    void operator()(X509* x) const { X509_free(x); }
};
struct StoreDeleter {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct StoreContextDeleter {
    void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};
struct StackDeleter {
    void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};

std::unique_ptr<X509, X509Deleter> toX509(const QSslCertificate& certificate) {
    const QByteArray der = certificate.toDer();
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.constData());
    return std::unique_ptr<X509, X509Deleter>(d2i_X509(nullptr, &bytes, der.size()));
}

} // namespace

bool chainVerifiesTo(const QList<QSslCertificate>& chain, const QList<QSslCertificate>& roots,
                     const QString& host) {
    if (chain.isEmpty() || roots.isEmpty() || host.isEmpty())
        return false;
    std::unique_ptr<X509_STORE, StoreDeleter> store(X509_STORE_new());
    std::unique_ptr<STACK_OF(X509), StackDeleter> untrusted(sk_X509_new_null());
    std::unique_ptr<X509_STORE_CTX, StoreContextDeleter> context(X509_STORE_CTX_new());
    if (!store || !untrusted || !context)
        return false;
    for (const QSslCertificate& root : roots) {
        auto x = toX509(root);
        if (x)
            X509_STORE_add_cert(store.get(), x.get()); // takes its own reference
    }
    const auto leaf = toX509(chain.first());
    if (!leaf)
        return false;
    for (qsizetype i = 1; i < chain.size(); ++i) {
        auto x = toX509(chain.at(i));
        if (x && sk_X509_push(untrusted.get(), x.get()) > 0)
            x.release();
    }
    if (X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), untrusted.get()) != 1)
        return false;
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
    const QByteArray name = host.toUtf8();
    const int nameSet = QHostAddress(host).isNull()
                            ? X509_VERIFY_PARAM_set1_host(param, name.constData(), name.size())
                            : X509_VERIFY_PARAM_set1_ip_asc(param, name.constData());
    if (nameSet != 1)
        return false;
    return X509_verify_cert(context.get()) == 1;
}

} // namespace tolvane

#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QString>

#include <optional>
#include <span>

namespace tolvane {

// A root certificate carried inside the program as PEM text.
struct EmbeddedRoot {
    const char* fileName;
    const char* pem;
};

// The publisher's roots compiled in from core/api/certs (generated source).
std::span<const EmbeddedRoot> embeddedRootSources();

// The embedded roots, parsed.
QList<QSslCertificate> embeddedRootCertificates();

// The configuration of every API request: peers are verified against the system's roots, which
// TLS looks up on demand. Reading the whole system store takes longer than a connect may.
QSslConfiguration apiSslConfiguration();

// The roots trusted beside the system's: the embedded ones and those in an extra PEM file
// (ignored when empty or unreadable). Parsed on first use.
class AddedRoots {
public:
    explicit AddedRoots(QString extraCaFile);

    const QList<QSslCertificate>& certificates() const;

    // Whether a handshake that failed only with `errors` is settled by these roots: every error
    // says the chain's issuer is unknown, and `chain` (the peer's, leaf first) verifies to one of
    // these roots, valid now, for `host`.
    bool settles(const QList<QSslError>& errors, const QList<QSslCertificate>& chain,
                 const QString& host) const;

private:
    QString m_extraCaFile;
    mutable std::optional<QList<QSslCertificate>> m_roots;
};

// Whether `chain` (leaf first) verifies to one of `roots`, valid now, as a TLS server
// certificate for `host` (a DNS name or an IP address).
bool chainVerifiesTo(const QList<QSslCertificate>& chain, const QList<QSslCertificate>& roots,
                     const QString& host);

} // namespace tolvane

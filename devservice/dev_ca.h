#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <optional>

namespace devservice {

// What the TLS server needs: the server certificate chain and key in PEM form.
struct ServerCredentials {
    QString caFile;            // the CA certificate clients trust
    QByteArray certificatePem; // server certificate
    QByteArray caPem;          // issuing CA, sent as part of the chain
    QByteArray keyPem;         // server private key
};

// Makes (first start) or reuses the development CA in stateDir, and issues a fresh server
// certificate for localhost, 127.0.0.1, ::1, the listen address and the extra names.
// Private keys are written owner-only. On failure returns nothing and sets error.
std::optional<ServerCredentials> prepareCredentials(const QString& stateDir,
                                                    const QHostAddress& listenAddress,
                                                    const QStringList& extraNames, QString& error);

// The service's WireGuard key pair, kept in stateDir; answers the Base64 public key. When
// privateKey is given it receives the raw 32-byte private key (the caller clears it).
std::optional<QString> loadOrCreateWireGuardKey(const QString& stateDir, QString& error,
                                                QByteArray* privateKey = nullptr);

// Writes data to path owner-only (0600 from the first byte), replacing it atomically.
bool writePrivateFile(const QString& path, const QByteArray& data, QString& error);

} // namespace devservice

#include "core/api/trust.h"

#include <QFile>
#include <QSsl>
#include <QSslSocket>

namespace tolvane {

QList<QSslCertificate> embeddedRootCertificates() {
    QList<QSslCertificate> roots;
    for (const EmbeddedRoot& root : embeddedRootSources())
        roots += QSslCertificate::fromData(QByteArray(root.pem), QSsl::Pem);
    return roots;
}

namespace {

// Reading the system's store takes a while; it is read once per process.
const QList<QSslCertificate>& systemRoots() {
    static const QList<QSslCertificate> roots = QSslConfiguration::systemCaCertificates();
    return roots;
}

} // namespace

QSslConfiguration apiSslConfiguration(const QString& extraCaFile) {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> roots = systemRoots();
    roots += embeddedRootCertificates();
    if (!extraCaFile.isEmpty()) {
        QFile file(extraCaFile);
        if (file.open(QIODevice::ReadOnly))
            roots += QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    }
    config.setCaCertificates(roots);
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return config;
}

} // namespace tolvane

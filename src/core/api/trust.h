#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>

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

// The roots the API client trusts: the system's, the embedded ones and those in `extraCaFile`
// (a PEM file; ignored when empty or unreadable). Host names and validity are checked as usual.
QSslConfiguration apiSslConfiguration(const QString& extraCaFile);

} // namespace tolvane

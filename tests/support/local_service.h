#pragma once

// What a test that talks to the service needs: a home and a settings folder of its own, and an
// HTTPS service on loopback whose root certificate the client trusts. setUp() points the
// process's environment at them.

#include "support/https_test_server.h"

#include <QSettings>
#include <QTemporaryDir>

#include <memory>

namespace tolvane::test {

class LocalService {
public:
    bool setUp() {
        if (!m_dir.isValid())
            return false;
        qputenv("HOME", m_dir.filePath(QStringLiteral("home")).toUtf8());
        qunsetenv("XDG_DATA_HOME");
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           m_dir.filePath(QStringLiteral("config")));
        if (!m_ca.writePem(caFile()))
            return false;
        qputenv("TOLVANE_EXTRA_CA_FILE", caFile().toUtf8());
        m_server = std::make_unique<HttpsTestServer>(m_ca.issue({QStringLiteral("127.0.0.1")}));
        if (!m_server->listenLoopback())
            return false;
        qputenv("TOLVANE_API_BASE_URL", m_server->baseUrl().toString().toUtf8());
        return true;
    }

    HttpsTestServer& server() { return *m_server; }
    // The authority behind the server's certificate, trusted through caFile().
    const TestCertificateAuthority& ca() const { return m_ca; }
    QString caFile() const { return m_dir.filePath(QStringLiteral("ca.pem")); }

private:
    QTemporaryDir m_dir;
    TestCertificateAuthority m_ca;
    std::unique_ptr<HttpsTestServer> m_server;
};

} // namespace tolvane::test

#pragma once

// Runs the real tolvanevpn-cli for the command-line tests, against the development service
// (support/dev_service.h). Every process started here is ended by its id when its owner goes,
// and dies with the test process if that is killed outright.

#include "support/dev_service.h"
#include "support/process.h"

#include <QByteArray>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <optional>

#include <unistd.h>

namespace tolvane::test {

struct HttpAnswer {
    int status = 0;
    QJsonObject json;
};

// A plain HTTPS call to the service that trusts only its CA (the /dev/ endpoints).
inline HttpAnswer httpCall(const QString& baseUrl, const QString& caFile, const QByteArray& verb,
                           const QString& path, const QByteArray& body = {}) {
    QNetworkAccessManager net;
    QNetworkRequest request(QUrl(baseUrl + path));
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setCaCertificates(QSslCertificate::fromPath(caFile));
    request.setSslConfiguration(ssl);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply* reply = net.sendCustomRequest(request, verb, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    HttpAnswer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.json = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    return answer;
}

struct CliResult {
    int exitCode = -1;
    QString out;
    QString err;
    bool finished = false;
};

// One installation of the client: its own home (so its protected store falls back to a file
// there) and the service it talks to.
class CliInstall {
public:
    CliInstall(QString program, QString baseUrl, QString caFile, QString interfaceName)
        : m_program(std::move(program)) {
        const QString home = m_home.path();
        m_env.insert(QStringLiteral("HOME"), home);
        m_env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        m_env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/state"));
        m_env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
        // No session bus: the keychain is out of reach and the store uses its file.
        m_env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
        m_env.insert(QStringLiteral("TOLVANE_API_BASE_URL"), baseUrl);
        m_env.insert(QStringLiteral("TOLVANE_EXTRA_CA_FILE"), caFile);
        m_env.insert(QStringLiteral("TOLVANE_WG_INTERFACE"), interfaceName);
        // systemd-resolved is shared with the machine: a namespace's tunnel never asks it.
        m_env.insert(QStringLiteral("TOLVANE_DNS_METHOD"), QStringLiteral("resolv.conf"));
        m_env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
        m_env.insert(QStringLiteral("LANGUAGE"), QStringLiteral("en"));
    }

    QString home() const { return m_home.path(); }

    // For a client run as another user (through setpriv): its home becomes that user's, with a
    // copy of the service's CA it can read.
    bool belongTo(uid_t uid, gid_t gid) {
        const QString ca = m_home.filePath(QStringLiteral("service-ca.pem"));
        if (!QFile::copy(m_env.value(QStringLiteral("TOLVANE_EXTRA_CA_FILE")), ca))
            return false;
        m_env.insert(QStringLiteral("TOLVANE_EXTRA_CA_FILE"), ca);
        for (const QString& path : {m_home.path(), ca}) {
            if (::chown(QFile::encodeName(path).constData(), uid, gid) != 0)
                return false;
        }
        return true;
    }
    QProcessEnvironment& environment() { return m_env; }

    // Starts the client (behind `prefix`, e.g. `ip netns exec NS`) without waiting.
    void start(QProcess& process, const QStringList& args, const QStringList& prefix = {}) const {
        const QStringList all = prefix + QStringList{m_program} + args;
        process.setProgram(all.first());
        process.setArguments(all.mid(1));
        process.setProcessEnvironment(m_env);
        endWithParent(process);
        process.start();
    }

    static CliResult finish(QProcess& process, const QByteArray& input, int timeoutMs) {
        const CommandResult r = finishCommand(process, input, timeoutMs);
        CliResult result{r.exitCode, QString::fromUtf8(r.output), QString::fromUtf8(r.errors),
                         r.finished};
        // Without an exit code the reason goes with what it wrote, for the failure message.
        if (!r.finished)
            result.err += QStringLiteral("[killed at its limit]");
        else if (process.exitStatus() == QProcess::CrashExit)
            result.err += QStringLiteral("[ended by signal]");
        return result;
    }

    CliResult run(const QStringList& args, const QByteArray& input = {}, int timeoutMs = 30000,
                  const QStringList& prefix = {}) const {
        QProcess process;
        start(process, args, prefix);
        if (!process.waitForStarted(5000))
            return {-1, {}, QStringLiteral("[not started: %1]").arg(process.errorString()), false};
        return finish(process, input, timeoutMs);
    }

private:
    QString m_program;
    QTemporaryDir m_home;
    QProcessEnvironment m_env = QProcessEnvironment::systemEnvironment();
};

// The value of a "Label: value" line of the client's output.
inline std::optional<QString> field(const QString& output, const QString& label) {
    for (const QString& line : output.split(u'\n')) {
        if (line.startsWith(label + QStringLiteral(": ")))
            return line.mid(label.size() + 2).trimmed();
    }
    return std::nullopt;
}

} // namespace tolvane::test

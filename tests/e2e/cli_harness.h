#pragma once

// Runs the real tolvane-devservice and the real tolvanevpn-cli for the command-line tests.
// Every process started here is ended by its id when its owner goes, and dies with the test
// process if that is killed outright.

#include <QByteArray>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <csignal>
#include <optional>

#include <sys/prctl.h>

namespace tolvane::test {

// The service under test; TOLVANE_DEVSERVICE picks another build of it.
inline QString devServicePath() {
    return qEnvironmentVariable("TOLVANE_DEVSERVICE", QStringLiteral(TOLVANE_DEVSERVICE_PATH));
}

// A development service started with a command prefix (empty, or `ip netns exec NS`).
class DevService {
public:
    ~DevService() { stop(); }

    // `prefix` runs before the program (for a namespace); `extra` are further flags.
    bool start(const QString& program, const QString& stateDir, const QString& listen,
               const QStringList& extra = {}, const QStringList& prefix = {}) {
        const QStringList args =
            QStringList{program,  QStringLiteral("--listen"), listen, QStringLiteral("--state-dir"),
                        stateDir, QStringLiteral("--quiet")} +
            extra;
        const QStringList all = prefix + args;
        m_process.setProgram(all.first());
        m_process.setArguments(all.mid(1));
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_process.start();
        if (!m_process.waitForStarted(5000))
            return false;
        QElapsedTimer clock;
        clock.start();
        while (baseUrl.isEmpty() && clock.elapsed() < 20000) {
            if (!m_process.waitForReadyRead(200) && m_process.state() != QProcess::Running)
                return false;
            readLines();
        }
        return !baseUrl.isEmpty() && !caFile.isEmpty();
    }

    // Ends the service (SIGTERM first, so that it can take its own peers and interface down).
    void stop() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    qint64 processId() const { return m_process.processId(); }

    QString baseUrl;
    QString caFile;

private:
    void readLines() {
        while (m_process.canReadLine()) {
            const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
            if (line.startsWith(QStringLiteral("ca-file: ")))
                caFile = line.mid(9);
            else if (line.startsWith(QStringLiteral("listening: ")))
                baseUrl = line.mid(11);
        }
    }

    QProcess m_process;
};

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
        m_env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
        m_env.insert(QStringLiteral("LANGUAGE"), QStringLiteral("en"));
    }

    QString home() const { return m_home.path(); }
    QProcessEnvironment& environment() { return m_env; }

    // Starts the client (behind `prefix`, e.g. `ip netns exec NS`) without waiting.
    void start(QProcess& process, const QStringList& args, const QStringList& prefix = {}) const {
        const QStringList all = prefix + QStringList{m_program} + args;
        process.setProgram(all.first());
        process.setArguments(all.mid(1));
        process.setProcessEnvironment(m_env);
        process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        process.start();
    }

    static CliResult finish(QProcess& process, const QByteArray& input, int timeoutMs) {
        if (!input.isEmpty())
            process.write(input);
        process.closeWriteChannel();
        CliResult result;
        result.finished = process.waitForFinished(timeoutMs);
        if (!result.finished) {
            process.kill();
            process.waitForFinished(5000);
        }
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

    CliResult run(const QStringList& args, const QByteArray& input = {}, int timeoutMs = 30000,
                  const QStringList& prefix = {}) const {
        QProcess process;
        start(process, args, prefix);
        if (!process.waitForStarted(5000))
            return {};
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

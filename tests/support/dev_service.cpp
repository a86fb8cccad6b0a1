#include "support/dev_service.h"

#include "support/process.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace tolvane::test {

QString devServicePath() {
    return qEnvironmentVariable("TOLVANE_DEVSERVICE", QStringLiteral(TOLVANE_DEVSERVICE_PATH));
}

DevServiceProcess::~DevServiceProcess() {
    stop();
}

bool DevServiceProcess::start(const QString& stateDir, const QStringList& extra,
                              const QStringList& prefix, const QString& listen) {
    QStringList command =
        prefix + QStringList{devServicePath(), u"--listen"_s, listen, u"--state-dir"_s, stateDir};
    if (!logRequests)
        command << u"--quiet"_s;
    command << extra;
    m_process.setProgram(command.first());
    m_process.setArguments(command.mid(1));
    // Should the test be killed outright, the service goes with it.
    endWithParent(m_process);
    m_process.start();
    if (!m_process.waitForStarted(5000))
        return false;
    QElapsedTimer clock;
    clock.start();
    while ((baseUrl.isEmpty() || caFile.isEmpty()) && clock.elapsed() < 20000) {
        if (!m_process.waitForReadyRead(200) && m_process.state() != QProcess::Running)
            break;
        readLines();
    }
    if (baseUrl.isEmpty() || caFile.isEmpty()) {
        qWarning().noquote() << "development service output:" << output();
        return false;
    }
    return true;
}

int DevServiceProcess::stop(int signal) {
    if (m_process.state() == QProcess::NotRunning)
        return -1;
    ::kill(pid_t(m_process.processId()), signal);
    if (m_process.waitForFinished(10000))
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    kill();
    return -1;
}

void DevServiceProcess::kill() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    m_process.waitForFinished(5000);
}

int DevServiceProcess::exitCode() {
    m_process.waitForFinished(5000);
    if (m_process.state() != QProcess::NotRunning || m_process.exitStatus() != QProcess::NormalExit)
        return -1;
    return m_process.exitCode();
}

QStringList DevServiceProcess::lines() {
    readLines();
    return m_lines;
}

QString DevServiceProcess::output() {
    readLines();
    m_errors += m_process.readAllStandardError();
    return m_lines.join(u'\n') + u'\n' + QString::fromLocal8Bit(m_errors);
}

void DevServiceProcess::readLines() {
    while (m_process.canReadLine()) {
        const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
        m_lines.append(line);
        if (line.startsWith(u"ca-file: "_s)) {
            caFile = line.mid(9);
        } else if (line.startsWith(u"server-public-key: "_s)) {
            serverPublicKey = line.mid(19);
        } else if (line.startsWith(u"listening: "_s)) {
            baseUrl = line.mid(11);
            port = quint16(QUrl(baseUrl).port());
        }
    }
}

} // namespace tolvane::test

#include "support/xvfb_display.h"

#include "support/process.h"

#include <QDeadlineTimer>

using namespace Qt::StringLiterals;

namespace tolvane::test {

XvfbDisplay::~XvfbDisplay() {
    if (m_server.state() != QProcess::NotRunning) {
        m_server.terminate();
        if (!m_server.waitForFinished(5000)) {
            m_server.kill();
            m_server.waitForFinished(5000);
        }
    }
}

bool XvfbDisplay::start(QString* error) {
    // -displayfd 1: the server picks a free display and writes its number on standard output.
    m_server.setProgram(u"Xvfb"_s);
    m_server.setArguments({u"-displayfd"_s, u"1"_s, u"-screen"_s, u"0"_s, u"1920x1080x24"_s,
                           u"-nolisten"_s, u"tcp"_s});
    m_server.setProcessChannelMode(QProcess::SeparateChannels);
    endWithParent(m_server);
    m_server.setStandardErrorFile(QProcess::nullDevice());
    m_server.start();
    if (!m_server.waitForStarted(10000)) {
        *error = u"Xvfb did not start: "_s + m_server.errorString();
        return false;
    }
    QDeadlineTimer deadline(15000);
    while (!m_server.canReadLine()) {
        if (deadline.hasExpired() || m_server.state() == QProcess::NotRunning) {
            *error = u"Xvfb gave no display number"_s;
            return false;
        }
        m_server.waitForReadyRead(200);
    }
    m_display = u":"_s + QString::fromLatin1(m_server.readLine().trimmed());
    return true;
}

} // namespace tolvane::test

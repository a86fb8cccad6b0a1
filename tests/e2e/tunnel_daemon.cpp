#include "tunnel_daemon.h"

#include "support/process.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QRegularExpression>

#include <signal.h>

using namespace Qt::StringLiterals;

namespace tolvane::test {

TunnelDaemon::TunnelDaemon(QString program, QString dataDir, const QString& busParent)
    : m_program(std::move(program))
    , m_dataDir(std::move(dataDir))
    , m_bus(busParent) {}

TunnelDaemon::~TunnelDaemon() {
    stop();
}

bool TunnelDaemon::fail(const QString& why) {
    m_error = why;
    return false;
}

QByteArray TunnelDaemon::allowUser(const QString& user) {
    // A user name is letters, digits, '-', '_' and '.'; nothing that could end the string.
    QString safe = user;
    safe.remove(QRegularExpression(u"[^A-Za-z0-9_.-]"_s));
    return "polkit.addRule(function (action, subject) {\n"
           "    if (action.id == \"com.tolvanevpn.Daemon.control\" && subject.user == \"" +
           safe.toUtf8() +
           "\")\n"
           "        return polkit.Result.YES;\n"
           "});\n";
}

bool TunnelDaemon::userIds(const QString& user, uid_t& uid, gid_t& gid) {
    return test::userIds(user, uid, gid);
}

QStringList TunnelDaemon::asUser(const QString& user) {
    return test::asUser(user);
}

bool TunnelDaemon::startBus(const QByteArray& polkitRules) {
    m_bus.addPolicy(m_dataDir + u"/com.tolvanevpn.Daemon.conf"_s);
    m_bus.addPolkitAction(m_dataDir + u"/com.tolvanevpn.Daemon.policy"_s);
    if (!m_bus.setPolkitRules(polkitRules))
        return fail(u"cannot write the polkit rules"_s);
    return m_bus.start() || fail(m_bus.error());
}

bool TunnelDaemon::start(const NetnsLab& lab, const QStringList& extraArguments) {
    stop();
    m_output.clear();
    m_daemon = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DBUS_SYSTEM_BUS_ADDRESS"_s, m_bus.address());
    m_daemon->setProcessEnvironment(environment);
    m_daemon->setProcessChannelMode(QProcess::MergedChannels);
    endWithParent(*m_daemon);
    // In a namespace systemd-resolved would still be the host's: never ask it from here.
    m_daemon->start(findTool(u"ip"_s),
                    QStringList{u"netns"_s, u"exec"_s, lab.clientNs(), m_program, u"--interface"_s,
                                lab.clientInterface(), u"--dns-method"_s, u"resolv.conf"_s} +
                        extraArguments);
    if (!m_daemon->waitForStarted(5000))
        return fail(u"the daemon did not start"_s);
    QDeadlineTimer deadline(15000);
    while (!m_output.contains("ready\n")) {
        if (deadline.hasExpired() || !m_daemon->waitForReadyRead(int(deadline.remainingTime())))
            return fail(u"the daemon did not come up: "_s + QString::fromUtf8(output()));
        m_output += m_daemon->readAll();
    }
    return true;
}

QByteArray TunnelDaemon::output() {
    // What is still in the pipe, too: without an event loop QProcess has not read it yet.
    if (m_daemon && m_daemon->state() != QProcess::NotRunning)
        m_daemon->waitForReadyRead(100);
    if (m_daemon)
        m_output += m_daemon->readAll();
    return m_output;
}

void TunnelDaemon::kill() {
    if (!m_daemon || m_daemon->state() == QProcess::NotRunning)
        return;
    // ip netns exec has become the daemon (it execs), so the id is the daemon's own.
    ::kill(pid_t(m_daemon->processId()), SIGKILL);
    m_daemon->waitForFinished(5000);
}

void TunnelDaemon::terminate() {
    if (!m_daemon || m_daemon->state() == QProcess::NotRunning)
        return;
    m_daemon->terminate();
    if (!m_daemon->waitForFinished(5000)) {
        m_daemon->kill();
        m_daemon->waitForFinished(5000);
    }
}

void TunnelDaemon::stop() {
    terminate();
}

} // namespace tolvane::test

#pragma once

// A D-Bus session bus of the test's own: a dbus-daemon with a configuration written here, and
// optionally services it starts on demand. Ending it ends the daemon and every process the
// daemon started, each by its id; the daemon also dies with the test process.

#include "support/process.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <csignal>

#include <sys/types.h>

namespace tolvane::test {

class PrivateBus {
public:
    ~PrivateBus() { stop(); }

    // Before start(): every user of the machine may connect (the bus runs as the test's user,
    // and by default admits only that one).
    void allowOtherUsers() { m_otherUsers = true; }

    // Starts the daemon. `activatable` maps a bus name to the command line that the bus runs
    // when a message is sent to that name (a .service file's Exec). False when it did not come
    // up; `error` says why.
    bool start(const QMap<QString, QString>& activatable = {}) {
        if (!m_dir.isValid())
            return fail(QStringLiteral("no temporary directory"));
        const QString services = m_dir.filePath(QStringLiteral("services"));
        QDir().mkpath(services);
        for (auto it = activatable.cbegin(); it != activatable.cend(); ++it) {
            QFile file(services + u'/' + it.key() + QStringLiteral(".service"));
            if (!file.open(QIODevice::WriteOnly))
                return fail(file.errorString());
            file.write("[D-BUS Service]\nName=" + it.key().toUtf8() +
                       "\nExec=" + it.value().toUtf8() + '\n');
        }
        QFile config(m_dir.filePath(QStringLiteral("bus.conf")));
        if (!config.open(QIODevice::WriteOnly))
            return fail(config.errorString());
        config.write(configuration(QFile::encodeName(m_dir.path()), QFile::encodeName(services),
                                   m_otherUsers));
        config.close();
        // The socket lives in this directory, which is the test user's alone until opened.
        if (m_otherUsers)
            QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                    QFile::ExeOwner | QFile::ReadGroup |
                                                    QFile::ExeGroup | QFile::ReadOther |
                                                    QFile::ExeOther);

        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            return fail(QStringLiteral("dbus-daemon is not installed"));
        endWithParent(m_daemon);
        m_daemon.setProcessChannelMode(QProcess::SeparateChannels);
        m_daemon.start(daemon, {QStringLiteral("--config-file=") + config.fileName(),
                                QStringLiteral("--print-address=1"), QStringLiteral("--nofork"),
                                QStringLiteral("--nopidfile")});
        if (!m_daemon.waitForStarted(5000))
            return fail(QStringLiteral("dbus-daemon did not start"));
        while (!m_daemon.canReadLine()) {
            if (!m_daemon.waitForReadyRead(10000))
                return fail(QString::fromUtf8(m_daemon.readAllStandardError()));
        }
        m_address = m_daemon.readLine().trimmed();
        return m_address.startsWith("unix:") || fail(QStringLiteral("no address printed"));
    }

    QByteArray address() const { return m_address; }
    QString error() const { return m_error; }
    qint64 daemonId() const { return m_daemon.processId(); }

    // Every process below the daemon (the services it started), deepest last.
    QList<pid_t> startedProcesses() const {
        QList<pid_t> found;
        if (m_daemon.state() == QProcess::NotRunning)
            return found;
        QList<pid_t> parents{pid_t(m_daemon.processId())};
        while (!parents.isEmpty()) {
            const pid_t parent = parents.takeFirst();
            for (const pid_t child : childrenOf(parent)) {
                found.append(child);
                parents.append(child);
            }
        }
        return found;
    }

    // Whether the process still runs (an ended one awaiting its parent's reaping does not).
    static bool running(pid_t pid) {
        const QList<QByteArray> fields = statFields(pid);
        return !fields.isEmpty() && fields.first() != "Z" && fields.first() != "X";
    }

    void stop() {
        // The started services first: once their daemon is gone nobody would end them.
        const QList<pid_t> started = startedProcesses();
        for (auto it = started.crbegin(); it != started.crend(); ++it)
            ::kill(*it, SIGKILL);
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.terminate();
            if (!m_daemon.waitForFinished(5000)) {
                m_daemon.kill();
                m_daemon.waitForFinished(5000);
            }
        }
    }

private:
    static QByteArray configuration(const QByteArray& socketDir, const QByteArray& serviceDir,
                                    bool otherUsers) {
        // A service that never takes its name keeps the caller waiting until this limit; the
        // session bus's own is two minutes.
        return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
               "1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n"
               "  <type>session</type>\n"
               "  <listen>unix:dir=" +
               socketDir +
               "</listen>\n"
               "  <auth>EXTERNAL</auth>\n"
               "  <servicedir>" +
               serviceDir +
               "</servicedir>\n"
               "  <limit name=\"service_start_timeout\">120000</limit>\n"
               "  <policy context=\"default\">\n" +
               QByteArray(otherUsers ? "    <allow user=\"*\"/>\n" : "") +
               "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "    <allow eavesdrop=\"true\"/>\n"
               "    <allow own=\"*\"/>\n"
               "  </policy>\n"
               "</busconfig>\n";
    }

    static QList<pid_t> childrenOf(pid_t parent) {
        QList<pid_t> children;
        const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
        for (const QString& entry : entries) {
            bool numeric = false;
            const pid_t pid = pid_t(entry.toInt(&numeric));
            if (!numeric)
                continue;
            const QList<QByteArray> fields = statFields(pid);
            if (fields.size() > 1 && fields.at(1).toInt() == parent)
                children.append(pid);
        }
        return children;
    }

    // The fields of /proc/PID/stat after "pid (comm) ": state, parent, …; none when it is gone.
    static QList<QByteArray> statFields(pid_t pid) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return {};
        // The command may hold spaces and parentheses; it ends at the last ')'.
        const QByteArray line = stat.readAll();
        return line.mid(line.lastIndexOf(')') + 2).split(' ');
    }

    bool fail(const QString& why) {
        m_error = why;
        return false;
    }

    QTemporaryDir m_dir;
    QProcess m_daemon;
    QByteArray m_address;
    QString m_error;
    bool m_otherUsers = false;
};

} // namespace tolvane::test

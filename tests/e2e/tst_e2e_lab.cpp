// tolvane-lab, the lab scripts/run puts the client in, comes and goes without changing the
// machine's own network: its links, routes, policy rules and resolver are as they were after
// the lab is stopped, and also after its process is killed outright and the next run has
// cleaned up. The lab carries a connected tunnel when it ends, the case with most to remove.
#include "netns_lab.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <memory>

#include <sys/prctl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using tolvane::test::CommandResult;
using tolvane::test::findTool;
using tolvane::test::runCommand;

namespace {

const QString kPrefix = u"tvt"_s;

using Snapshot = QMap<QString, QByteArray>;

// What the lab must leave alone, in a form that only changes when it does.
Snapshot machineNetwork() {
    const QString ip = findTool(u"ip"_s);
    Snapshot s;
    QStringList links;
    static const QRegularExpression name(u"^\\d+:\\s+([^:\\s]+)"_s);
    for (const QByteArray& line :
         runCommand(ip, {u"-o"_s, u"link"_s, u"show"_s}).output.split('\n')) {
        if (const auto m = name.match(QString::fromUtf8(line)); m.hasMatch())
            links << m.captured(1);
    }
    links.sort();
    s.insert(u"links"_s, links.join(u' ').toUtf8());
    for (const QString& family : {u"-4"_s, u"-6"_s}) {
        s.insert(u"routes"_s + family,
                 runCommand(ip, {family, u"route"_s, u"show"_s, u"table"_s, u"all"_s}).output);
        s.insert(u"rules"_s + family, runCommand(ip, {family, u"rule"_s, u"show"_s}).output);
    }
    QFile resolv(u"/etc/resolv.conf"_s);
    s.insert(u"resolv.conf"_s, resolv.open(QIODevice::ReadOnly) ? resolv.readAll() : "missing");
    return s;
}

// Whatever of a lab with the test's prefix still exists: namespaces, resolver files, sockets,
// tunnel state, and in the state directory the record and client homes of a run.
QStringList leftovers(const QString& stateDir) {
    QStringList found;
    const QStringList runs = QDir(stateDir).entryList({u"client-*"_s, u"lab.env"_s},
                                                      QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const QString& entry : runs)
        found << stateDir + u'/' + entry;
    const QString netns =
        QString::fromUtf8(runCommand(findTool(u"ip"_s), {u"netns"_s, u"list"_s}).output);
    for (const QString& line : netns.split(u'\n')) {
        if (line.startsWith(kPrefix))
            found << u"namespace "_s + line.section(u' ', 0, 0);
    }
    for (const QString& dir : {u"/etc/netns"_s, u"/var/run/wireguard"_s, u"/run/tolvanevpn"_s,
                               u"/var/lib/tolvanevpn"_s, u"/run/tolvane-lab"_s}) {
        const QStringList entries =
            QDir(dir).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& entry : entries) {
            if (entry.startsWith(kPrefix))
                found << dir + u'/' + entry;
        }
    }
    return found;
}

bool namespaceExists(const QString& ns) {
    return QFileInfo::exists(u"/run/netns/"_s + ns);
}

} // namespace

class TstE2eLab : public QObject {
    Q_OBJECT

    QTemporaryDir m_state;

    QStringList labArgs(const QStringList& command) const {
        return QStringList{u"--state-dir"_s, m_state.path(), u"--prefix"_s, kPrefix} + command;
    }
    // `user`: the lab also runs the tunnel service, and lets this user connect through it.
    void startLab(QProcess& lab, const QString& user = {}) const {
        lab.setProcessChannelMode(QProcess::MergedChannels);
        lab.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        QStringList up{u"up"_s};
        if (!user.isEmpty())
            up << u"--user"_s << user;
        lab.start(QStringLiteral(TOLVANE_LAB_PATH), labArgs(up));
    }
    static bool waitForReady(QProcess& lab) {
        if (!lab.waitForStarted(5000))
            return false;
        QElapsedTimer clock;
        clock.start();
        QByteArray output;
        while (clock.elapsed() < 60000 && lab.state() == QProcess::Running) {
            lab.waitForReadyRead(200);
            output += lab.readAll();
            if (output.contains("lab: ready\n"))
                return true;
        }
        qWarning().noquote() << "tolvane-lab:" << output;
        return false;
    }
    CommandResult cliInLab(const QStringList& args, const QString& user = {}) const {
        QStringList exec{u"exec"_s};
        if (!user.isEmpty())
            exec << u"--as"_s << user;
        return runCommand(
            QStringLiteral(TOLVANE_LAB_PATH),
            labArgs(exec + QStringList{u"--"_s, QStringLiteral(TOLVANE_CLI_PATH)} + args), {},
            60000);
    }
    void stopLab(QProcess& lab) const {
        lab.terminate();
        if (!lab.waitForFinished(30000)) {
            lab.kill();
            lab.waitForFinished(5000);
        }
    }

private Q_SLOTS:
    void initTestCase() {
        if (::geteuid() != 0)
            QSKIP("needs root: the lab creates network namespaces and a tunnel inside them");
        QVERIFY(m_state.isValid());
        // What an earlier, killed run of this test left behind.
        runCommand(QStringLiteral(TOLVANE_LAB_PATH), labArgs({u"down"_s}));
        QCOMPARE(leftovers(m_state.path()), QStringList());
    }

    void cleanupTestCase() {
        if (::geteuid() == 0)
            runCommand(QStringLiteral(TOLVANE_LAB_PATH), labArgs({u"down"_s}));
    }

    void comesAndGoesLeavingTheMachineAsItWas_data() {
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("user"); // empty: the client runs as root
        QTest::newRow("stopped") << u"stopped"_s << QString();
        QTest::newRow("killed while connected") << u"killed"_s << QString();
        QTest::newRow("killed during set-up") << u"killed during set-up"_s << QString();
        QTest::newRow("stopped, a user through the service") << u"stopped"_s << u"nobody"_s;
        QTest::newRow("killed while a user is connected") << u"killed"_s << u"nobody"_s;
    }
    void comesAndGoesLeavingTheMachineAsItWas() {
        QFETCH(QString, end);
        QFETCH(QString, user);
        const Snapshot before = machineNetwork();
        QProcess lab;
        startLab(lab, user);
        QVERIFY(lab.waitForStarted(5000));
        const QString clientNs = kPrefix + u'c' + QString::number(lab.processId());

        if (end == u"killed during set-up"_s) {
            QElapsedTimer clock;
            clock.start();
            while (!namespaceExists(clientNs) && clock.elapsed() < 30000)
                QThread::msleep(5);
            QVERIFY(namespaceExists(clientNs));
        } else {
            QVERIFY(waitForReady(lab));
            CommandResult r = cliInLab({u"guest"_s}, user);
            QVERIFY2(r.exitCode == 0, r.output.constData());
            r = cliInLab({u"connect"_s}, user);
            QVERIFY2(r.exitCode == 0 && r.output.contains("Status: Connected"),
                     r.output.constData());
        }

        if (end == u"stopped"_s) {
            stopLab(lab);
            QCOMPARE(lab.exitStatus(), QProcess::NormalExit);
            QCOMPARE(lab.exitCode(), 0);
        } else {
            lab.kill();
            QVERIFY(lab.waitForFinished(5000));
            QVERIFY2(!leftovers(m_state.path()).isEmpty(),
                     "a killed lab leaves its namespaces behind");
            // The next run removes them before it builds its own.
            QProcess next;
            startLab(next);
            QVERIFY(waitForReady(next));
            QVERIFY(!namespaceExists(clientNs));
            stopLab(next);
            QCOMPARE(next.exitCode(), 0);
        }

        QCOMPARE(leftovers(m_state.path()), QStringList());
        const Snapshot after = machineNetwork();
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            QCOMPARE(after.value(it.key()), it.value());
    }

    // A lab that died leaves its record, process id included; once another process has that
    // id, the lab must neither refuse to start nor send that process anything.
    void aStaleProcessIdProvesNothing() {
        QProcess stranger;
        stranger.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        stranger.start(findTool(u"sleep"_s), {u"120"_s});
        QVERIFY(stranger.waitForStarted(5000));
        const QString pid = QString::number(stranger.processId());
        QFile record(m_state.filePath(u"lab.env"_s));
        QVERIFY(record.open(QIODevice::WriteOnly));
        record.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        record.write("OWNER=" + pid.toLatin1() + "\nPREFIX=" + kPrefix.toLatin1() +
                     "\nNAMESPACE=" + kPrefix.toLatin1() + 'c' + pid.toLatin1() + '\n');
        record.close();
        QVERIFY(QDir().mkpath(m_state.filePath(u"client-"_s + pid)));

        CommandResult r = runCommand(QStringLiteral(TOLVANE_LAB_PATH), labArgs({u"status"_s}));
        QCOMPARE(r.exitCode, 1);
        r = cliInLab({u"status"_s});
        QCOMPARE(r.exitCode, 1);
        r = runCommand(QStringLiteral(TOLVANE_LAB_PATH), labArgs({u"down"_s}));
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(stranger.state(), QProcess::Running);
        QCOMPARE(leftovers(m_state.path()), QStringList());

        QVERIFY(record.open(QIODevice::WriteOnly));
        record.write("OWNER=" + pid.toLatin1() + '\n');
        record.close();
        QProcess lab;
        startLab(lab);
        QVERIFY(waitForReady(lab));
        r = runCommand(QStringLiteral(TOLVANE_LAB_PATH), labArgs({u"status"_s}));
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.output.trimmed(), QByteArray::number(lab.processId()));
        r = runCommand(QStringLiteral(TOLVANE_LAB_PATH), labArgs({u"down"_s}));
        QCOMPARE(r.exitCode, 0);
        QVERIFY(lab.waitForFinished(20000));
        QCOMPARE(stranger.state(), QProcess::Running);
        stranger.kill();
        stranger.waitForFinished(5000);
        QCOMPARE(leftovers(m_state.path()), QStringList());
    }
};

QTEST_GUILESS_MAIN(TstE2eLab)
#include "tst_e2e_lab.moc"

// Connecting without root, through the tunnel service: a private system bus with polkitd (a
// rule lets "nobody" control the tunnel, nobody else), tolvanevpn-daemon as root in the lab's
// client namespace, and tolvanevpn-cli as unprivileged users. The probe addresses 1.1.1.1 and
// 8.8.8.8 exist only inside the lab's server namespace.
#include "cli_harness.h"
#include "service_lab.h"
#include "tunnel_daemon.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <unistd.h>

using namespace Qt::StringLiterals;
using tolvane::test::CliInstall;
using tolvane::test::CliResult;
using tolvane::test::CommandResult;
using tolvane::test::field;
using tolvane::test::fileContents;
using tolvane::test::findTool;
using tolvane::test::NetnsLab;
using tolvane::test::runCommand;
using tolvane::test::ServiceLab;
using tolvane::test::TunnelDaemon;

namespace {

const QString kAllowed = u"nobody"_s;
// Any other unprivileged account: the rule does not name it.
const QString kRefused = u"daemon"_s;

} // namespace

class TstE2eDaemon : public QObject {
    Q_OBJECT

    std::unique_ptr<ServiceLab> m_lab;
    std::unique_ptr<TunnelDaemon> m_daemon;
    std::unique_ptr<CliInstall> m_allowed;
    std::unique_ptr<CliInstall> m_refused;
    QByteArray m_hostResolvConf;

    std::unique_ptr<CliInstall> install(const QString& user) {
        auto cli =
            std::make_unique<CliInstall>(QStringLiteral(TOLVANE_CLI_PATH), m_lab->service().baseUrl,
                                         m_lab->service().caFile, m_lab->lab().clientInterface());
        uid_t uid = 0;
        gid_t gid = 0;
        if (!TunnelDaemon::userIds(user, uid, gid) || !cli->belongTo(uid, gid))
            return nullptr;
        cli->environment().insert(u"DBUS_SYSTEM_BUS_ADDRESS"_s, m_daemon->busAddress());
        return cli;
    }

    CliResult run(const CliInstall& cli, const QString& user, const QStringList& args) {
        return cli.run(args, {}, 60000, m_lab->inClientNs() + TunnelDaemon::asUser(user));
    }

    bool ourRulesPresent() const {
        for (const QString& family : {u"-4"_s, u"-6"_s}) {
            const CommandResult rules = runCommand(
                findTool(u"ip"_s), {family, u"-n"_s, m_lab->lab().clientNs(), u"rule"_s});
            if (rules.output.contains("30326") || rules.output.contains("30325"))
                return true;
        }
        return false;
    }

    // The window's own test program (tolvane_e2e_home_window) as the allowed user, offscreen,
    // in the client namespace; `home` and `markers` are folders that user may write.
    void startWindow(QProcess& window, const QString& function, const QString& home,
                     const QString& markers) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"HOME"_s, home);
        env.insert(u"XDG_CONFIG_HOME"_s, home + u"/config"_s);
        env.insert(u"XDG_DATA_HOME"_s, home + u"/data"_s);
        env.insert(u"XDG_RUNTIME_DIR"_s, home);
        env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"disabled:"_s);
        env.insert(u"DBUS_SYSTEM_BUS_ADDRESS"_s, m_daemon->busAddress());
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        env.insert(u"QT_QUICK_BACKEND"_s, u"software"_s);
        env.insert(u"TOLVANE_API_BASE_URL"_s, m_lab->service().baseUrl);
        env.insert(u"TOLVANE_EXTRA_CA_FILE"_s,
                   m_allowed->environment().value(u"TOLVANE_EXTRA_CA_FILE"_s));
        env.insert(u"TOLVANE_WG_INTERFACE"_s, m_lab->lab().clientInterface());
        env.insert(u"TOLVANE_TUNNEL_PROBE"_s, m_lab->lab().probe());
        env.insert(u"TOLVANE_E2E_LAB"_s, m_lab->lab().clientNs());
        env.insert(u"TOLVANE_E2E_MARKERS"_s, markers);
        window.setProcessEnvironment(env);
        window.setProcessChannelMode(QProcess::MergedChannels);
        tolvane::test::endWithParent(window);
        const QStringList command = m_lab->inClientNs() + TunnelDaemon::asUser(kAllowed) +
                                    QStringList{QStringLiteral(TOLVANE_HOME_WINDOW), function};
        window.start(command.first(), command.mid(1));
    }

    // A folder of the test's that the allowed user owns.
    QString userFolder(QTemporaryDir& dir) {
        uid_t uid = 0;
        gid_t gid = 0;
        if (!dir.isValid() || !TunnelDaemon::userIds(kAllowed, uid, gid) ||
            ::chown(QFile::encodeName(dir.path()).constData(), uid, gid) != 0)
            return {};
        return dir.path();
    }

    // Nothing of a tunnel in the client namespace, the resolver as it was, no session.
    void verifyNothingLeft() {
        QVERIFY(!m_lab->interfacePresent());
        QVERIFY(!ourRulesPresent());
        QCOMPARE(fileContents(m_lab->lab().resolvConfPath()), NetnsLab::originalResolvConf);
        QCOMPARE(m_lab->devList(u"sessions"_s).size(), 0);
    }

private Q_SLOTS:
    void initTestCase() {
        if (::geteuid() != 0)
            QSKIP("needs root: the test creates network namespaces, a system bus and a tunnel");
        m_hostResolvConf = fileContents(u"/etc/resolv.conf"_s);
        m_lab = std::make_unique<ServiceLab>(u"tvb"_s, QStringLiteral(TOLVANE_TUNNEL_PROBE));
        const QString failure = m_lab->setUp();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        m_daemon = std::make_unique<TunnelDaemon>(QStringLiteral(TOLVANE_DAEMON_PATH),
                                                  QStringLiteral(TOLVANE_DAEMON_DATA));
        QVERIFY2(m_daemon->startBus(TunnelDaemon::allowUser(kAllowed)),
                 qPrintable(m_daemon->error()));
        QVERIFY2(m_daemon->start(m_lab->lab()), qPrintable(m_daemon->error()));
        m_allowed = install(kAllowed);
        m_refused = install(kRefused);
        QVERIFY(m_allowed && m_refused);
        QCOMPARE(run(*m_allowed, kAllowed, {u"guest"_s}).exitCode, 0);
        QCOMPARE(run(*m_refused, kRefused, {u"guest"_s}).exitCode, 0);
    }

    void cleanupTestCase() {
        if (m_daemon)
            m_daemon->stop();
        if (m_lab) {
            m_lab->cleanup();
            // Nothing of the lab stays: namespaces, resolver files, the tunnel's notes, backups.
            QCOMPARE(m_lab->lab().traces(), QStringList());
        }
        if (::geteuid() == 0)
            QCOMPARE(fileContents(u"/etc/resolv.conf"_s), m_hostResolvConf);
    }

    void anUnprivilegedProcessCannotOwnTheName() {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DBUS_SYSTEM_BUS_ADDRESS"_s, m_daemon->busAddress());
        QProcess claim;
        claim.setProcessEnvironment(environment);
        claim.setProcessChannelMode(QProcess::MergedChannels);
        const QStringList command =
            TunnelDaemon::asUser(kAllowed) + QStringList{findTool(u"dbus-send"_s),
                                                         u"--system"_s,
                                                         u"--print-reply"_s,
                                                         u"--dest=org.freedesktop.DBus"_s,
                                                         u"/org/freedesktop/DBus"_s,
                                                         u"org.freedesktop.DBus.RequestName"_s,
                                                         u"string:com.tolvanevpn.Daemon"_s,
                                                         u"uint32:0"_s};
        claim.start(command.first(), command.mid(1));
        const CommandResult result = tolvane::test::finishCommand(claim, {}, 10000);
        QVERIFY(result.exitCode != 0);
        QVERIFY2(result.output.contains("AccessDenied"), result.output.constData());
    }

    void allowedUserConnectsAndDisconnects() {
        CliResult r = run(*m_allowed, kAllowed, {u"connect"_s});
        QVERIFY2(r.exitCode == 0,
                 qPrintable(r.out + r.err + QString::fromUtf8(m_daemon->output())));
        QCOMPARE(field(r.out, u"Status"_s), u"Connected"_s);
        QVERIFY(m_lab->interfacePresent());
        QCOMPARE(m_lab->devList(u"sessions"_s).size(), 1);
        QVERIFY(m_lab->exchange(u"1.1.1.1"_s));
        QVERIFY(m_lab->exchange(u"8.8.8.8"_s));

        r = run(*m_allowed, kAllowed, {u"status"_s});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(field(r.out, u"Status"_s), u"Connected"_s);
        QVERIFY2(field(r.out, u"Received"_s).value_or(u"0 B"_s) != u"0 B"_s, qPrintable(r.out));

        r = run(*m_allowed, kAllowed, {u"disconnect"_s});
        QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
        verifyNothingLeft();
    }

    void refusedUserChangesNothing() {
        const CliResult r = run(*m_refused, kRefused, {u"connect"_s});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(u"Not allowed"_s), qPrintable(r.out + r.err));
        // The session it was given is released again.
        verifyNothingLeft();
    }

    // A tunnel the allowed user started: the refused one can neither stop it nor be told it
    // stopped, and its session stays with it.
    void refusedDisconnectIsNotReportedAsDone() {
        QCOMPARE(run(*m_allowed, kAllowed, {u"connect"_s}).exitCode, 0);
        const CliResult r = run(*m_refused, kRefused, {u"disconnect"_s});
        QCOMPARE(r.exitCode, 1);
        QVERIFY(m_lab->interfacePresent());
        QVERIFY(m_lab->exchange(u"1.1.1.1"_s));
        QCOMPARE(run(*m_allowed, kAllowed, {u"disconnect"_s}).exitCode, 0);
        verifyNothingLeft();
    }

    // Straight over the bus, from a caller polkit lets through: the service's own checks.
    void hostileConfigurationsAreRefused_data() {
        QTest::addColumn<QString>("config");
        const QString good = m_lab->lab().clientConfig();
        QTest::newRow("extra key")
            << QString(good).replace(u"[Peer]"_s, u"PostUp = touch /tmp/x\n\n[Peer]"_s);
        QTest::newRow("carriage return in a value")
            << QString(good).replace(u"MTU = "_s, u"MTU = 1280\rTable = off\n#"_s);
        QTest::newRow("second interface") << good + u"\n[Interface]\nPrivateKey = x\n"_s;
        QTest::newRow("oversized") << good + QString(20 * 1024, u'#');
        QTest::newRow("routing table of its own")
            << QString(good).replace(u"[Peer]"_s, u"Table = 1234\n\n[Peer]"_s);
    }

    void hostileConfigurationsAreRefused() {
        QFETCH(QString, config);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DBUS_SYSTEM_BUS_ADDRESS"_s, m_daemon->busAddress());
        QProcess send;
        send.setProcessEnvironment(environment);
        send.setProcessChannelMode(QProcess::MergedChannels);
        const QStringList command =
            TunnelDaemon::asUser(kAllowed) + QStringList{findTool(u"dbus-send"_s),
                                                         u"--system"_s,
                                                         u"--print-reply"_s,
                                                         u"--dest=com.tolvanevpn.Daemon"_s,
                                                         u"/com/tolvanevpn/Daemon"_s,
                                                         u"com.tolvanevpn.Daemon.Start"_s,
                                                         u"string:"_s + NetnsLab::serverVethAddress,
                                                         u"string:"_s + config};
        send.start(command.first(), command.mid(1));
        const CommandResult result = tolvane::test::finishCommand(send, {}, 10000);
        QVERIFY(result.exitCode != 0);
        QVERIFY2(result.output.contains("com.tolvanevpn.Daemon.Error.InvalidConfiguration"),
                 (result.output + m_daemon->output() + m_daemon->bus().polkitOutput()).constData());
        // The refusal names what is wrong, never what was sent.
        QVERIFY(!result.output.contains(m_lab->lab().clientPrivateKey().toLatin1()));
        QVERIFY(!m_daemon->output().contains(m_lab->lab().clientPrivateKey().toLatin1()));
        verifyNothingLeft();
    }

    void theWindowConnectsTheSameWay() {
        QTemporaryDir home;
        QTemporaryDir markers;
        QProcess window;
        startWindow(window, u"guestConnectsTransfersDisconnects"_s, userFolder(home),
                    userFolder(markers));
        QVERIFY(window.waitForStarted(5000));
        const CommandResult run = tolvane::test::finishCommand(window, {}, 180000);
        QVERIFY2(run.exitCode == 0 && run.output.contains("PASS   : HomeWindow::guestConnects"),
                 (run.output + m_daemon->output()).constData());
        verifyNothingLeft();
    }

    // No service to ask (not running, or not even a bus): every tunnel operation says so and
    // fails, none reports success.
    void withoutTheServiceEveryOperationFails_data() {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<bool>("withBus");
        for (const bool withBus : {true, false}) {
            const char* bus = withBus ? "service stopped" : "no bus";
            QTest::addRow("connect, %s", bus) << QStringList{u"connect"_s} << withBus;
            QTest::addRow("connect de-fra, %s", bus)
                << QStringList{u"connect"_s, u"de-fra"_s} << withBus;
            QTest::addRow("disconnect, %s", bus) << QStringList{u"disconnect"_s} << withBus;
            QTest::addRow("status, %s", bus) << QStringList{u"status"_s} << withBus;
        }
    }

    void withoutTheServiceEveryOperationFails() {
        QFETCH(QStringList, command);
        QFETCH(bool, withBus);
        m_daemon->stop();
        const auto restart = qScopeGuard([&] { m_daemon->start(m_lab->lab()); });
        CliInstall& cli = *m_allowed;
        const QString address = cli.environment().value(u"DBUS_SYSTEM_BUS_ADDRESS"_s);
        if (!withBus)
            cli.environment().insert(u"DBUS_SYSTEM_BUS_ADDRESS"_s,
                                     u"unix:path=/nonexistent/system_bus_socket"_s);
        const CliResult r = run(cli, kAllowed, command);
        cli.environment().insert(u"DBUS_SYSTEM_BUS_ADDRESS"_s, address);
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(
            (r.out + r.err).contains(u"The TolvaneVPN service is not running or not installed."_s),
            qPrintable(r.out + r.err));
        QVERIFY(!(r.out + r.err).contains(u"Status: Not connected"_s));
        verifyNothingLeft();
    }

    // The tunnel outlives its service; the next service adopts it.
    void aKilledServiceLeavesTheTunnelToTheNext() {
        QCOMPARE(run(*m_allowed, kAllowed, {u"connect"_s}).exitCode, 0);
        m_daemon->kill();
        QVERIFY(m_lab->interfacePresent());
        QVERIFY(m_lab->exchange(u"1.1.1.1"_s));

        // Meanwhile nothing can tell: no status to rely on, no disconnect that pretends.
        CliResult r = run(*m_allowed, kAllowed, {u"status"_s});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.out.contains(u"not running or not installed"_s), qPrintable(r.out));
        r = run(*m_allowed, kAllowed, {u"disconnect"_s});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(u"not running or not installed"_s), qPrintable(r.err));
        QVERIFY(m_lab->interfacePresent());
        QCOMPARE(m_lab->devList(u"sessions"_s).size(), 1);

        QVERIFY2(m_daemon->start(m_lab->lab()), qPrintable(m_daemon->error()));
        r = run(*m_allowed, kAllowed, {u"status"_s});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(field(r.out, u"Status"_s), u"Connected"_s);
        QCOMPARE(run(*m_allowed, kAllowed, {u"disconnect"_s}).exitCode, 0);
        verifyNothingLeft();
    }

    // The window through two restarts of its service: with the tunnel kept, it stays connected;
    // with the tunnel gone while the service was away, it shows the tunnel gone.
    void theWindowFollowsTheServiceThroughRestarts() {
        QTemporaryDir home;
        QTemporaryDir markerDir;
        const QString markers = userFolder(markerDir);
        const auto waitFor = [&](const QString& name) {
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(markers + u'/' + name), 90000);
        };
        const auto mark = [&](const QString& name) {
            QFile file(markers + u'/' + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
        };
        QProcess window;
        startWindow(window, u"followsTheServiceThroughRestarts"_s, userFolder(home), markers);
        QVERIFY(window.waitForStarted(5000));

        waitFor(u"connected"_s);
        m_daemon->kill();
        QVERIFY(m_lab->interfacePresent());
        QVERIFY2(m_daemon->start(m_lab->lab()), qPrintable(m_daemon->error()));
        mark(u"restarted"_s);

        waitFor(u"seen-restart"_s);
        m_daemon->kill();
        QCOMPARE(runCommand(findTool(u"ip"_s), {u"-n"_s, m_lab->lab().clientNs(), u"link"_s,
                                                u"del"_s, m_lab->lab().clientInterface()})
                     .exitCode,
                 0);
        QVERIFY2(m_daemon->start(m_lab->lab()), qPrintable(m_daemon->error()));
        mark(u"gone"_s);

        const CommandResult run = tolvane::test::finishCommand(window, {}, 120000);
        QVERIFY2(run.exitCode == 0 &&
                     run.output.contains("PASS   : HomeWindow::followsTheServiceThroughRestarts"),
                 (run.output + m_daemon->output()).constData());
        // The new service found the tunnel gone and put the resolver back.
        QCOMPARE(fileContents(m_lab->lab().resolvConfPath()), NetnsLab::originalResolvConf);
        QVERIFY(!ourRulesPresent());
    }
};

QTEST_GUILESS_MAIN(TstE2eDaemon)
#include "tst_e2e_daemon.moc"

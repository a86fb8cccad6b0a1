// The program in the tray, connecting through a real tunnel: tolvanevpn runs in the lab's client
// namespace on a private desktop (its own X server, session bus and tray host), the development
// service with a wireguard-go server of its own in the server namespace. The tray host drives it
// as a panel would: the item's tooltip, icon and menu are read over D-Bus and the menu's entries
// clicked. The probe addresses 1.1.1.1 and 8.8.8.8 exist only inside the server namespace.
#include "cli_harness.h"
#include "service_lab.h"

#include "support/private_bus.h"
#include "support/status_notifier_host.h"
#include "support/xvfb_display.h"

#include <QDBusConnection>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

#include <unistd.h>

using namespace Qt::StringLiterals;
using tolvane::test::fileContents;
using namespace tolvane;
using test::CliInstall;
using test::CliResult;
using test::NetnsLab;
using test::ServiceLab;

namespace {

const QString kIdleToolTip = u"TolvaneVPN: Not connected"_s;
const QString kQuickConnect = u"Quick connect"_s;
const QString kDisconnect = u"Disconnect"_s;
const QString kQuit = u"Quit TolvaneVPN"_s;
constexpr int kIconSize = 32;

// The online locations the service offers, by id.
const QHash<QString, QString> kCities{{u"nl-ams"_s, u"Amsterdam"_s}, {u"de-fra"_s, u"Frankfurt"_s}};

} // namespace

class TstE2eTray : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ServiceLab> m_lab;
    std::unique_ptr<CliInstall> m_install;
    test::XvfbDisplay m_display;
    test::PrivateBus m_bus;
    test::StatusNotifierWatcher m_watcher;
    std::unique_ptr<test::StatusNotifierReader> m_tray;
    std::unique_ptr<QProcess> m_program;
    QByteArray m_output;
    QByteArray m_hostResolvConf;
    QString m_city; // of the location the service gave the session

    // What the program printed so far, for the failure messages.
    const char* output() {
        if (m_program)
            m_output += m_program->readAll();
        return m_output.constData();
    }
    int serviceLogCount(const QString& line) { return int(m_lab->service().output().count(line)); }

    // Starts tolvanevpn in the client namespace on the private desktop and waits for its first
    // frame, its tray item and the service's answer to its session check (GET /v1/me); the
    // item's "SERVICE/PATH", empty on failure. Until that answer has arrived the account is
    // unknown, and Quick connect would open the sign-in path instead of connecting. The service
    // logs the request before it answers, so the caller reads the item (calls the program
    // serves on its UI thread, after the answer's bytes have reached it) before clicking.
    QString startProgram() {
        const int sessionsRestored = serviceLogCount(u"GET /v1/me -> 200"_s);
        QProcessEnvironment environment = m_install->environment();
        environment.insert(u"DISPLAY"_s, m_display.display());
        environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        environment.remove(u"WAYLAND_DISPLAY"_s);
        environment.remove(u"XDG_CURRENT_DESKTOP"_s);
        environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, QString::fromUtf8(m_bus.address()));
        environment.insert(u"TOLVANE_REPORT_FIRST_FRAME"_s, u"1"_s);
        environment.insert(u"QT_LOGGING_RULES"_s,
                           u"tolvane.tray.debug=true;tolvane.vpn.debug=true"_s);
        m_output.clear();
        m_program = std::make_unique<QProcess>();
        m_program->setProcessChannelMode(QProcess::MergedChannels);
        m_program->setProcessEnvironment(environment);
        test::endWithParent(*m_program);
        // `ip netns exec` runs the program in its own place: the process id is the program's.
        const QStringList command = m_lab->inClientNs() << QStringLiteral(TOLVANE_HOST_PATH);
        m_program->start(command.first(), command.mid(1));
        if (!m_program->waitForStarted(10000))
            return {};
        const auto running = [this] { return m_program->state() == QProcess::Running; };
        QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired() && running() &&
               !(QByteArray(output()).contains("first-frame") &&
                 m_tray->registeredItems().size() == 1 &&
                 serviceLogCount(u"GET /v1/me -> 200"_s) > sessionsRestored))
            QTest::qWait(50);
        if (!running() || deadline.hasExpired())
            return {};
        return m_tray->registeredItems().constFirst();
    }

    // Picks the entry labelled `label` of the item's current menu, as the user would.
    void click(const QString& item, const QString& label) {
        const int id = test::entryId(m_tray->menu(item), label);
        QVERIFY2(id != 0, qPrintable(u"no entry "_s + label));
        QVERIFY2(m_tray->clickMenuEntry(item, id), qPrintable(m_tray->lastError()));
    }

    // Quit from the menu: the program ends with status 0 and its item goes.
    void quit(const QString& item) {
        QSignalSpy gone(&m_watcher, &test::StatusNotifierWatcher::StatusNotifierItemUnregistered);
        click(item, kQuit);
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE_WITH_TIMEOUT(m_program->state(), QProcess::NotRunning, 15000);
        QVERIFY2(m_program->exitStatus() == QProcess::NormalExit, output());
        QVERIFY2(m_program->exitCode() == 0, output());
        QTRY_COMPARE(gone.size(), 1);
        QVERIFY(m_tray->registeredItems().isEmpty());
    }

    QImage iconImage(const QString& state) const {
        return test::iconFileImage(
            QStringLiteral(TOLVANE_BIN_DIR) + u"/assets/tray/win_%1.ico"_s.arg(state), kIconSize);
    }
    QImage shownIcon(const QString& item) {
        return test::pixmapOfSize(m_tray->iconPixmaps(item), kIconSize);
    }
    // The menu of an idle client, with the Reconnect entry when a last location is known.
    static QStringList idleMenu(const QString& reconnectCity = {}) {
        QStringList labels{u"Not connected"_s, kQuickConnect};
        if (!reconnectCity.isEmpty())
            labels << u"Reconnect to "_s + reconnectCity;
        return labels + QStringList{u"Choose location…"_s, u"Open TolvaneVPN"_s, kQuit};
    }
    QStringList connectedMenu() const {
        return {u"Connected · "_s + m_city, kDisconnect, u"Choose location…"_s,
                u"Open TolvaneVPN"_s, kQuit};
    }

private Q_SLOTS:
    void initTestCase() {
        if (::geteuid() != 0)
            QSKIP("needs root: the test creates network namespaces and a tunnel inside them");
        m_hostResolvConf = fileContents(u"/etc/resolv.conf"_s);

        // The desktop. The program reaches both of its sockets by path: an abstract socket
        // (which X clients try first, and which the bus uses with some addresses) belongs to one
        // network namespace, and the program runs in another.
        QString error;
        QVERIFY2(m_display.start(&error), qPrintable(error));
        QVERIFY(QFileInfo(u"/tmp/.X11-unix/X"_s + m_display.display().mid(1)).exists());
        QVERIFY2(m_bus.start(), qPrintable(m_bus.error()));
        QVERIFY2(m_bus.address().startsWith("unix:path="), m_bus.address().constData());
        QVERIFY2(m_watcher.start(m_bus.address(), &error), qPrintable(error));
        m_tray = std::make_unique<test::StatusNotifierReader>(QDBusConnection::connectToBus(
            QString::fromUtf8(m_bus.address()), u"tray-host-reader"_s));

        m_lab = std::make_unique<ServiceLab>(u"tvy"_s, QStringLiteral(TOLVANE_TUNNEL_PROBE));
        m_lab->service().logRequests = true;
        const QString failure = m_lab->setUp();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QVERIFY(!m_lab->exchange(u"1.1.1.1"_s));

        // A guest installation. The command line has no bus, so its secrets go to the owner-only
        // file; the program's bus has no Secret Service either, so it falls back to that file.
        m_install =
            std::make_unique<CliInstall>(QStringLiteral(TOLVANE_CLI_PATH), m_lab->service().baseUrl,
                                         m_lab->service().caFile, m_lab->lab().clientInterface());
        const CliResult guest = m_install->run({u"guest"_s}, {}, 60000, m_lab->inClientNs());
        QVERIFY2(guest.exitCode == 0, qPrintable(guest.err));
        // First run done, so the window opens on the home screen rather than the first pages.
        QSettings preferences(m_install->home() + u"/config/TolvaneVPN/tolvanevpn.conf"_s,
                              QSettings::IniFormat);
        preferences.setValue(u"onboardingDone"_s, true);
        preferences.setValue(u"privacyNoticeAcceptedV2"_s, true);
        preferences.sync();
        QCOMPARE(preferences.status(), QSettings::NoError);
    }

    void cleanupTestCase() {
        if (m_program && m_program->state() != QProcess::NotRunning) {
            m_program->kill();
            m_program->waitForFinished(5000);
        }
        if (m_install && m_lab && m_lab->interfacePresent())
            m_install->run({u"disconnect"_s}, {}, 60000, m_lab->inClientNs());
        if (m_lab) {
            m_lab->cleanup();
            // Nothing of the lab stays: namespaces, resolver files, the tunnel's notes, backups.
            QCOMPARE(m_lab->lab().traces(), QStringList());
        }
        if (::geteuid() == 0)
            QCOMPARE(fileContents(u"/etc/resolv.conf"_s), m_hostResolvConf);
    }

    // A signed-in guest with no last location: idle tooltip, idle icon, Quick connect and no
    // Reconnect or Disconnect.
    void startsIdle() {
        const QString item = startProgram();
        QVERIFY2(!item.isEmpty(), output());
        QTRY_COMPARE(m_tray->toolTipTitle(item), kIdleToolTip);
        QCOMPARE(test::entryLabels(m_tray->menu(item)), idleMenu());
        QCOMPARE(shownIcon(item), iconImage(u"idle"_s));
        QVERIFY(!m_lab->interfacePresent());
    }

    // Quick connect from the menu brings the tunnel up; the item follows it.
    void quickConnectFromTheMenu() {
        const QString item = m_tray->registeredItems().value(0);
        QVERIFY2(!item.isEmpty(), output());
        click(item, kQuickConnect);
        if (QTest::currentTestFailed())
            return;

        QTRY_VERIFY_WITH_TIMEOUT(m_lab->devList(u"sessions"_s).size() == 1, 60000);
        const QString locationId =
            m_lab->devList(u"sessions"_s).first().toObject().value(u"locationId"_s).toString();
        m_city = kCities.value(locationId);
        QVERIFY2(!m_city.isEmpty(), qPrintable(locationId));
        QTRY_COMPARE_WITH_TIMEOUT(m_tray->toolTipTitle(item),
                                  u"TolvaneVPN: Connected · "_s + m_city, 60000);
        QTRY_COMPARE(shownIcon(item), iconImage(u"connected"_s));
        QVERIFY(iconImage(u"connected"_s) != iconImage(u"idle"_s));
        QTRY_COMPARE(test::entryLabels(m_tray->menu(item)), connectedMenu());

        QVERIFY(m_lab->interfacePresent());
        QVERIFY(m_lab->exchange(u"1.1.1.1"_s));
        QVERIFY(m_lab->exchange(u"8.8.8.8"_s));
    }

    // Quit ends the program, not the tunnel.
    void quitLeavesTheTunnelUp() {
        const QString item = m_tray->registeredItems().value(0);
        QVERIFY2(!item.isEmpty() && !m_city.isEmpty(), output());
        quit(item);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(m_lab->interfacePresent());
        QCOMPARE(m_lab->devList(u"sessions"_s).size(), 1);
        QVERIFY(m_lab->exchange(u"1.1.1.1"_s));
    }

    // The next start adopts the running tunnel: connected with the city, without any click.
    void restartShowsTheTunnelConnected() {
        QVERIFY(!m_city.isEmpty());
        const QString item = startProgram();
        QVERIFY2(!item.isEmpty(), output());
        QTRY_COMPARE_WITH_TIMEOUT(m_tray->toolTipTitle(item),
                                  u"TolvaneVPN: Connected · "_s + m_city, 30000);
        QTRY_COMPARE(shownIcon(item), iconImage(u"connected"_s));
        QTRY_COMPARE(test::entryLabels(m_tray->menu(item)), connectedMenu());
        QCOMPARE(m_lab->devList(u"sessions"_s).size(), 1);
    }

    // Disconnect from the menu takes the tunnel and the session down; the idle menu now offers
    // the location of the last connection again.
    void disconnectFromTheMenu() {
        const QString item = m_tray->registeredItems().value(0);
        QVERIFY2(!item.isEmpty() && !m_city.isEmpty(), output());
        click(item, kDisconnect);
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE_WITH_TIMEOUT(m_tray->toolTipTitle(item), kIdleToolTip, 30000);
        QTRY_COMPARE(shownIcon(item), iconImage(u"idle"_s));
        QTRY_COMPARE(test::entryLabels(m_tray->menu(item)), idleMenu(m_city));
        QTRY_VERIFY(!m_lab->interfacePresent());
        QTRY_COMPARE(m_lab->devList(u"sessions"_s).size(), 0);
        QCOMPARE(m_lab->devList(u"peers"_s).size(), 0);
        QCOMPARE(fileContents(m_lab->lab().resolvConfPath()), NetnsLab::originalResolvConf);
        QVERIFY(!m_lab->exchange(u"1.1.1.1"_s));
        quit(item);
    }
};

QTEST_GUILESS_MAIN(TstE2eTray)
#include "tst_e2e_tray.moc"

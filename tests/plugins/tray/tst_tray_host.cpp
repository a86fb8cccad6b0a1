#include "support/dev_service.h"
#include "support/private_bus.h"
#include "support/process.h"
#include "support/status_notifier_host.h"
#include "support/x_client.h"
#include "support/xvfb_display.h"

#include <QDBusConnection>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace tolvane;

namespace {

const QString kTitle = u"tolvanevpn"_s;

} // namespace

// tolvanevpn on a desktop of its own: a private X server, a session bus with a tray host, the
// development service on loopback, and a home of its own.
class TestTrayHost : public QObject {
    Q_OBJECT

private:
    test::XvfbDisplay m_display;
    test::PrivateBus m_bus;
    test::StatusNotifierWatcher m_watcher;
    test::DevServiceProcess m_service;
    QTemporaryDir m_home;
    QTemporaryDir m_serviceState;
    std::unique_ptr<test::StatusNotifierReader> m_tray;
    std::unique_ptr<test::XClient> m_x;
    QProcess m_program;
    QByteArray m_output;

    // What the program printed so far, for the failure messages.
    const char* output() {
        m_output += m_program.readAll();
        return m_output.constData();
    }

private Q_SLOTS:
    void initTestCase() {
        QString error;
        QVERIFY2(m_display.start(&error), qPrintable(error));
        QVERIFY2(m_bus.start(), qPrintable(m_bus.error()));
        QVERIFY2(m_watcher.start(m_bus.address(), &error), qPrintable(error));
        QVERIFY(m_home.isValid() && m_serviceState.isValid());
        QVERIFY(m_service.start(m_serviceState.path()));
        m_tray = std::make_unique<test::StatusNotifierReader>(QDBusConnection::connectToBus(
            QString::fromUtf8(m_bus.address()), u"tray-host-reader"_s));
        m_x = std::make_unique<test::XClient>(m_display.display());
        QVERIFY(m_x->isValid());

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DISPLAY"_s, m_display.display());
        environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        environment.remove(u"WAYLAND_DISPLAY"_s);
        environment.remove(u"XDG_CURRENT_DESKTOP"_s);
        environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, QString::fromUtf8(m_bus.address()));
        environment.insert(u"HOME"_s, m_home.path());
        environment.insert(u"XDG_CONFIG_HOME"_s, m_home.filePath(u"config"_s));
        environment.insert(u"XDG_DATA_HOME"_s, m_home.filePath(u"data"_s));
        environment.insert(u"XDG_CACHE_HOME"_s, m_home.filePath(u"cache"_s));
        environment.insert(u"XDG_STATE_HOME"_s, m_home.filePath(u"state"_s));
        environment.insert(u"TOLVANE_API_BASE_URL"_s, m_service.baseUrl);
        environment.insert(u"TOLVANE_EXTRA_CA_FILE"_s, m_service.caFile);
        environment.insert(u"TOLVANE_REPORT_FIRST_FRAME"_s, u"1"_s);
        m_program.setProcessEnvironment(environment);
        m_program.setProcessChannelMode(QProcess::MergedChannels);
        test::endWithParent(m_program);
        m_program.start(QStringLiteral(TOLVANE_HOST_PATH), {});
        QVERIFY(m_program.waitForStarted(10000));
    }

    void cleanupTestCase() {
        if (m_program.state() != QProcess::NotRunning) {
            m_program.kill();
            m_program.waitForFinished(5000);
        }
    }

    void trayItemShowsTheIdleState() {
        QTRY_VERIFY_WITH_TIMEOUT(QByteArray(output()).contains("first-frame") ||
                                     m_program.state() == QProcess::NotRunning,
                                 30000);
        QVERIFY2(m_program.state() == QProcess::Running, output());
        QTRY_COMPARE_WITH_TIMEOUT(m_tray->registeredItems().size(), 1, 15000);
        const QString item = m_tray->registeredItems().constFirst();
        QTRY_COMPARE(m_tray->toolTipTitle(item), u"TolvaneVPN: Not connected"_s);
        QVERIFY(!m_tray->iconPixmaps(item).isEmpty());
    }

    // The close button hides the window and the program stays in the tray; "open" brings the
    // window back; "quit" ends the program with status 0 and takes the item away.
    void closeOpenQuit() {
        const QString item = m_tray->registeredItems().value(0);
        QVERIFY(!item.isEmpty());
        quint32 window = 0;
        QTRY_VERIFY((window = m_x->findWindow(kTitle)) != 0);
        QTRY_VERIFY(m_x->isViewable(window));

        m_x->requestClose(window);
        QTRY_VERIFY(!m_x->isViewable(window));
        // Still there and answering: its item is read through the program itself.
        QCOMPARE(m_tray->toolTipTitle(item), u"TolvaneVPN: Not connected"_s);
        QVERIFY2(m_program.state() == QProcess::Running, output());
        QCOMPARE(m_tray->registeredItems(), QStringList{item});

        const QList<test::TrayMenuEntry> menu = m_tray->menu(item);
        QVERIFY(m_tray->clickMenuEntry(item, test::entryId(menu, u"Open TolvaneVPN"_s)));
        QTRY_VERIFY(m_x->isViewable(window));

        QSignalSpy gone(&m_watcher, &test::StatusNotifierWatcher::StatusNotifierItemUnregistered);
        QVERIFY(
            m_tray->clickMenuEntry(item, test::entryId(m_tray->menu(item), u"Quit TolvaneVPN"_s)));
        // Ending tears the whole program down; on a busy machine that takes longer than a click.
        QTRY_COMPARE_WITH_TIMEOUT(m_program.state(), QProcess::NotRunning, 30000);
        QVERIFY2(m_program.exitStatus() == QProcess::NormalExit, output());
        QVERIFY2(m_program.exitCode() == 0, output());
        QTRY_COMPARE(gone.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestTrayHost)
#include "tst_tray_host.moc"

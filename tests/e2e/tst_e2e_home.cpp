// A guest connects from the real window through a real tunnel: the development service runs in
// the lab's server namespace with a wireguard-go server of its own; the window (offscreen, with
// the real tunnel plug-in) runs in the client namespace as its own process,
// tolvane_e2e_home_window. The probe addresses 1.1.1.1 and 8.8.8.8 exist only inside the server
// namespace.
#include "cli_harness.h"
#include "service_lab.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <unistd.h>

using namespace Qt::StringLiterals;
using tolvane::test::CommandResult;
using tolvane::test::endWithParent;
using tolvane::test::fileContents;
using tolvane::test::findTool;
using tolvane::test::finishCommand;
using tolvane::test::NetnsLab;
using tolvane::test::ServiceLab;

class TstE2eHome : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ServiceLab> m_lab;
    QByteArray m_hostResolvConf;

private Q_SLOTS:
    void initTestCase() {
        if (::geteuid() != 0)
            QSKIP("needs root: the test creates network namespaces and a tunnel inside them");
        m_hostResolvConf = fileContents(u"/etc/resolv.conf"_s);
        m_lab = std::make_unique<ServiceLab>(u"tvh"_s, QStringLiteral(TOLVANE_TUNNEL_PROBE));
        const QString failure = m_lab->setUp();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void cleanupTestCase() {
        if (m_lab) {
            m_lab->cleanup();
            // Nothing of the lab stays: namespaces, resolver files, the tunnel's notes, backups.
            QCOMPARE(m_lab->lab().traces(), QStringList());
        }
        if (::geteuid() == 0)
            QCOMPARE(fileContents(u"/etc/resolv.conf"_s), m_hostResolvConf);
    }

    // The window's own tests (tolvane_e2e_home_window): a guest start, a tap on the connect
    // button, the screen connected, a transfer that shows on the traffic line, a tap that
    // disconnects; then a connect tapped while a disconnect is still under way. Afterwards
    // nothing is left: no interface, no session, no peer, the resolver as it was.
    void guestConnectsFromTheWindow() {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"HOME"_s, home.path());
        env.insert(u"XDG_CONFIG_HOME"_s, home.filePath(u"config"_s));
        env.insert(u"XDG_DATA_HOME"_s, home.filePath(u"data"_s));
        env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"disabled:"_s);
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        env.insert(u"QT_QUICK_BACKEND"_s, u"software"_s);
        env.insert(u"TOLVANE_API_BASE_URL"_s, m_lab->service().baseUrl);
        env.insert(u"TOLVANE_EXTRA_CA_FILE"_s, m_lab->service().caFile);
        env.insert(u"TOLVANE_WG_INTERFACE"_s, m_lab->lab().clientInterface());
        env.insert(u"TOLVANE_DNS_METHOD"_s, u"resolv.conf"_s);
        env.insert(u"TOLVANE_TUNNEL_PROBE"_s, m_lab->lab().probe());
        env.insert(u"TOLVANE_E2E_LAB"_s, m_lab->lab().clientNs());

        QProcess window;
        window.setProcessEnvironment(env);
        window.setProcessChannelMode(QProcess::MergedChannels);
        endWithParent(window);
        window.start(findTool(u"ip"_s), {u"netns"_s, u"exec"_s, m_lab->lab().clientNs(),
                                         QStringLiteral(TOLVANE_HOME_WINDOW)});
        QVERIFY(window.waitForStarted(5000));
        const CommandResult run = finishCommand(window, {}, 180000);
        const QByteArray& output = run.output;
        QVERIFY2(run.finished, output.constData());
        QVERIFY2(run.exitCode == 0, output.constData());
        QVERIFY2(output.contains("PASS   : HomeWindow::guestConnectsTransfersDisconnects()"),
                 output.constData());
        QVERIFY2(output.contains("PASS   : HomeWindow::connectWhileDisconnecting()"),
                 output.constData());

        QVERIFY(!m_lab->interfacePresent());
        QCOMPARE(m_lab->devList(u"sessions"_s).size(), 0);
        QCOMPARE(m_lab->devList(u"peers"_s).size(), 0);
        QCOMPARE(fileContents(m_lab->lab().resolvConfPath()), NetnsLab::originalResolvConf);
    }
};

QTEST_GUILESS_MAIN(TstE2eHome)
#include "tst_e2e_home.moc"

// A guest connects from the real window through a real tunnel: the development service runs in
// the lab's server namespace with a wireguard-go server of its own; the window (offscreen, with
// the real tunnel plug-in) runs in the client namespace as its own process,
// tolvane_e2e_home_window. The probe addresses 1.1.1.1 and 8.8.8.8 exist only inside the server
// namespace.
#include "cli_harness.h"
#include "netns_lab.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using tolvane::test::CommandResult;
using tolvane::test::DevServiceProcess;
using tolvane::test::endWithParent;
using tolvane::test::findTool;
using tolvane::test::finishCommand;
using tolvane::test::httpCall;
using tolvane::test::NetnsLab;
using tolvane::test::runCommand;

namespace {

constexpr int kServicePort = 8443;
constexpr int kServerWireGuardPort = 51830; // the lab's own peer has 51820
const QString kServerTunnelAddress = u"10.66.0.1"_s;

} // namespace

class TstE2eHome : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<NetnsLab> m_lab;
    QTemporaryDir m_work;
    DevServiceProcess m_service;
    std::unique_ptr<QProcess> m_probeServer; // answers on port 443 in the server namespace
    QByteArray m_hostResolvConf;

    bool interfacePresent() const {
        return runCommand(findTool(u"ip"_s), {u"-n"_s, m_lab->clientNs(), u"link"_s, u"show"_s,
                                              m_lab->clientInterface()})
                   .exitCode == 0;
    }
    // The service answers only inside the namespaces: the call runs on a thread that has joined
    // the server namespace.
    QJsonArray devList(const QString& what) {
        tolvane::test::HttpAnswer answer;
        const QByteArray nsPath = "/run/netns/" + m_lab->serverNs().toLatin1();
        std::thread worker([&] {
            const int fd = ::open(nsPath.constData(), O_RDONLY | O_CLOEXEC);
            const bool joined = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
            if (fd >= 0)
                ::close(fd);
            if (joined)
                answer = httpCall(m_service.baseUrl, m_service.caFile, "GET", u"/dev/"_s + what);
        });
        worker.join();
        return answer.json.value(what).toArray();
    }
    static QByteArray readFile(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private Q_SLOTS:
    void initTestCase() {
        if (::geteuid() != 0)
            QSKIP("needs root: the test creates network namespaces and a tunnel inside them");
        QVERIFY(m_work.isValid());
        m_hostResolvConf = readFile(u"/etc/resolv.conf"_s);
        m_lab = std::make_unique<NetnsLab>(u"tvh"_s, QStringLiteral(TOLVANE_TUNNEL_PROBE));
        const QString failure = m_lab->setUp();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const QString s = m_lab->serverNs();

        // The traffic probe addresses, answered only inside the server namespace.
        for (const QString& address : {u"1.1.1.1/32"_s, u"8.8.8.8/32"_s}) {
            const CommandResult r =
                runCommand(findTool(u"ip"_s),
                           {u"-n"_s, s, u"address"_s, u"add"_s, address, u"dev"_s, u"lo"_s});
            QVERIFY2(r.exitCode == 0, r.output.constData());
        }
        m_probeServer = std::make_unique<QProcess>();
        endWithParent(*m_probeServer);
        m_probeServer->start(findTool(u"ip"_s),
                             {u"netns"_s, u"exec"_s, s, m_lab->probe(), u"serve"_s, u"443"_s});
        QVERIFY(m_probeServer->waitForReadyRead(5000));
        QVERIFY(m_probeServer->readLine().startsWith("listening"));

        // Two locations measured through the lab's pong service, one offline.
        QFile locations(m_work.filePath(u"locations.json"_s));
        QVERIFY(locations.open(QIODevice::WriteOnly));
        const QByteArray ping = "\"pingIp\": \"" + NetnsLab::serverVethAddress.toLatin1() +
                                "\", \"pingPort\": " + QByteArray::number(NetnsLab::servicePort);
        locations.write("[{\"id\": \"nl-ams\", \"countryCode\": \"NL\", \"countryName\": "
                        "\"Netherlands\", \"city\": \"Amsterdam\", \"serversOnline\": 3, " +
                        ping +
                        "}, {\"id\": \"de-fra\", \"countryCode\": \"DE\", \"countryName\": "
                        "\"Germany\", \"city\": \"Frankfurt\", \"serversOnline\": 2, " +
                        ping +
                        "}, {\"id\": \"sg-sin\", \"countryCode\": \"SG\", \"countryName\": "
                        "\"Singapore\", \"city\": \"Singapore\", \"serversOnline\": 0}]");
        locations.close();

        const QString listen = NetnsLab::serverVethAddress + u':' + QString::number(kServicePort);
        QVERIFY2(m_service.start(m_work.filePath(u"service-state"_s),
                                 {u"--wg-interface"_s, u"tvhd"_s + QString::number(::getpid()),
                                  u"--endpoint-host"_s, NetnsLab::serverVethAddress,
                                  u"--endpoint-port"_s, QString::number(kServerWireGuardPort),
                                  u"--dns"_s, kServerTunnelAddress, u"--locations"_s,
                                  locations.fileName()},
                                 {findTool(u"ip"_s), u"netns"_s, u"exec"_s, s}, listen),
                 "the development service did not start in the server namespace");
    }

    void cleanupTestCase() {
        m_service.stop();
        if (m_probeServer && m_probeServer->state() != QProcess::NotRunning) {
            m_probeServer->kill();
            m_probeServer->waitForFinished(3000);
        }
        if (m_lab)
            m_lab->cleanup();
        if (::geteuid() == 0)
            QCOMPARE(readFile(u"/etc/resolv.conf"_s), m_hostResolvConf);
    }

    // The window's own test (tolvane_e2e_home_window): a guest start, a tap on the connect
    // button, the screen connected, a transfer that shows on the traffic line, a tap that
    // disconnects. Afterwards nothing is left: no interface, no session, no peer, the resolver
    // as it was.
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
        env.insert(u"TOLVANE_API_BASE_URL"_s, m_service.baseUrl);
        env.insert(u"TOLVANE_EXTRA_CA_FILE"_s, m_service.caFile);
        env.insert(u"TOLVANE_WG_INTERFACE"_s, m_lab->clientInterface());
        env.insert(u"TOLVANE_TUNNEL_PROBE"_s, m_lab->probe());
        env.insert(u"TOLVANE_E2E_LAB"_s, m_lab->clientNs());

        QProcess window;
        window.setProcessEnvironment(env);
        window.setProcessChannelMode(QProcess::MergedChannels);
        endWithParent(window);
        window.start(findTool(u"ip"_s), {u"netns"_s, u"exec"_s, m_lab->clientNs(),
                                         QStringLiteral(TOLVANE_HOME_WINDOW)});
        QVERIFY(window.waitForStarted(5000));
        const CommandResult run = finishCommand(window, {}, 180000);
        const QByteArray& output = run.output;
        QVERIFY2(run.finished, output.constData());
        QVERIFY2(run.exitCode == 0, output.constData());
        QVERIFY2(output.contains("PASS   : HomeWindow::guestConnectsTransfersDisconnects()"),
                 output.constData());

        QVERIFY(!interfacePresent());
        QCOMPARE(devList(u"sessions"_s).size(), 0);
        QCOMPARE(devList(u"peers"_s).size(), 0);
        QCOMPARE(readFile(m_lab->resolvConfPath()), NetnsLab::originalResolvConf);
    }
};

QTEST_GUILESS_MAIN(TstE2eHome)
#include "tst_e2e_home.moc"

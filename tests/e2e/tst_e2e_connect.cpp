// The real tolvanevpn-cli connects through a real tunnel: the development service runs in the
// server namespace with a wireguard-go server interface of its own; the client runs in the
// client namespace. The probe addresses 1.1.1.1 and 8.8.8.8 exist only inside the server
// namespace, at the far end of the tunnel.
#include "cli_harness.h"
#include "service_lab.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QScopeGuard>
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

namespace {

// formatBytes back into bytes ("1.23 KB" → 1230); -1 when the text is not one of its forms.
double parseBytes(const std::optional<QString>& text) {
    if (!text)
        return -1;
    static const QStringList units{u"B"_s, u"KB"_s, u"MB"_s, u"GB"_s, u"TB"_s};
    const QStringList parts = text->split(u' ');
    bool ok = false;
    const double value = parts.value(0).toDouble(&ok);
    const qsizetype unit = units.indexOf(parts.value(1));
    if (parts.size() != 2 || !ok || unit < 0)
        return -1;
    double bytes = value;
    for (qsizetype i = 0; i < unit; ++i)
        bytes *= 1000;
    return bytes;
}

} // namespace

class TstE2eConnect : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ServiceLab> m_lab;
    std::unique_ptr<CliInstall> m_cli;
    QByteArray m_hostResolvConf;

    CliResult cli(const QStringList& args, int timeoutMs = 60000) {
        return m_cli->run(args, {}, timeoutMs, m_lab->inClientNs());
    }

private Q_SLOTS:
    void initTestCase() {
        if (::geteuid() != 0)
            QSKIP("needs root: the test creates network namespaces and a tunnel inside them");
        m_hostResolvConf = fileContents(u"/etc/resolv.conf"_s);
        m_lab = std::make_unique<ServiceLab>(u"tvk"_s, QStringLiteral(TOLVANE_TUNNEL_PROBE));
        const QString failure = m_lab->setUp();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // Before any tunnel the client side cannot reach the probe addresses.
        QVERIFY(!m_lab->exchange(u"1.1.1.1"_s));
        m_cli =
            std::make_unique<CliInstall>(QStringLiteral(TOLVANE_CLI_PATH), m_lab->service().baseUrl,
                                         m_lab->service().caFile, m_lab->lab().clientInterface());
    }

    void cleanupTestCase() {
        if (m_cli && m_lab && m_lab->interfacePresent())
            cli({u"disconnect"_s});
        if (m_lab) {
            m_lab->cleanup();
            // Nothing of the lab stays: namespaces, resolver files, the tunnel's notes, backups.
            QCOMPARE(m_lab->lab().traces(), QStringList());
        }
        if (::geteuid() == 0)
            QCOMPARE(fileContents(u"/etc/resolv.conf"_s), m_hostResolvConf);
    }

    void guestAndLocations() {
        CliResult r = cli({u"guest"_s});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        r = cli({u"locations"_s});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        const QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 4);
        QVERIFY2(lines.first().startsWith(u"* "_s) && lines.first().endsWith(u" ms"_s),
                 qPrintable(r.out));
        QVERIFY2(lines.at(2).contains(u"sg-sin"_s) && lines.at(2).endsWith(u"offline"_s),
                 qPrintable(r.out));
    }

    void connectCarriesTraffic() {
        QVERIFY(!m_lab->interfacePresent());
        CliResult r = cli({u"connect"_s});
        QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
        QCOMPARE(field(r.out, u"Status"_s), u"Connected"_s);
        // The process has ended; the tunnel stays.
        QVERIFY(m_lab->interfacePresent());
        QCOMPARE(m_lab->devList(u"sessions"_s).size(), 1);
        QCOMPARE(m_lab->devList(u"peers"_s).size(), 1);
        // The namespace's resolver now names the service's DNS server.
        QVERIFY(fileContents(m_lab->lab().resolvConfPath())
                    .contains(ServiceLab::serverTunnelAddress.toLatin1()));

        r = cli({u"status"_s});
        QCOMPARE(field(r.out, u"Status"_s), u"Connected"_s);
        const double receivedBefore = parseBytes(field(r.out, u"Received"_s));
        const double sentBefore = parseBytes(field(r.out, u"Sent"_s));
        QVERIFY2(receivedBefore > 0 && sentBefore > 0, qPrintable(r.out));

        for (int i = 0; i < 20; ++i)
            QVERIFY(m_lab->exchange(i % 2 ? u"8.8.8.8"_s : u"1.1.1.1"_s));

        r = cli({u"status"_s});
        QCOMPARE(field(r.out, u"Status"_s), u"Connected"_s);
        // Each exchange is a handshake, five bytes and a close each way: well over 1 KB.
        QVERIFY2(parseBytes(field(r.out, u"Received"_s)) > receivedBefore + 1000,
                 qPrintable(r.out));
        QVERIFY2(parseBytes(field(r.out, u"Sent"_s)) > sentBefore + 1000, qPrintable(r.out));
    }

    // A new process adopts the running tunnel with the service's start time.
    void statusAdoptsWithServiceStartTime() {
        QVERIFY(m_lab->interfacePresent());
        const QJsonArray sessions = m_lab->devList(u"sessions"_s);
        QCOMPARE(sessions.size(), 1);
        const QDateTime connectedAt = QDateTime::fromString(
            sessions.first().toObject().value(u"connectedAt"_s).toString(), Qt::ISODateWithMs);
        QVERIFY(connectedAt.isValid());
        const CliResult r = cli({u"status"_s});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(field(r.out, u"Account"_s), u"guest"_s);
        QCOMPARE(field(r.out, u"Status"_s), u"Connected"_s);
        QCOMPARE(QDateTime::fromString(field(r.out, u"Connected since"_s).value_or(QString()),
                                       Qt::ISODateWithMs),
                 connectedAt);
        QVERIFY(field(r.out, u"Location"_s).has_value());
        QVERIFY(field(r.out, u"Time connected"_s).has_value());
    }

    void disconnectLeavesNothing() {
        const CliResult r = cli({u"disconnect"_s});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QVERIFY(!m_lab->interfacePresent());
        QCOMPARE(m_lab->devList(u"sessions"_s).size(), 0);
        QCOMPARE(m_lab->devList(u"peers"_s).size(), 0);
        QCOMPARE(fileContents(m_lab->lab().resolvConfPath()), NetnsLab::originalResolvConf);
        QVERIFY(!m_lab->exchange(u"1.1.1.1"_s));
        QCOMPARE(field(cli({u"status"_s}).out, u"Status"_s), u"Not protected"_s);
    }

    // A client killed while it waits for a peer that never answers leaves a tunnel that holds
    // its address but never shook hands: that is not "connected".
    void killedMidConnectIsNotConnected() {
        if (findTool(u"nft"_s).isEmpty())
            QSKIP("needs nft to keep the server from answering");
        const QByteArray drop = "table inet tolvane_test_drop {\n"
                                "  chain input { type filter hook input priority 0; udp dport " +
                                QByteArray::number(ServiceLab::serverWireGuardPort) +
                                " drop; }\n}\n";
        QCOMPARE(m_lab->lab().inServer({findTool(u"nft"_s), u"-f"_s, u"-"_s}, drop).exitCode, 0);
        const auto undrop = qScopeGuard([&] {
            m_lab->lab().inServer(
                {findTool(u"nft"_s), u"delete"_s, u"table"_s, u"inet"_s, u"tolvane_test_drop"_s});
        });

        QProcess connecting;
        m_cli->start(connecting, {u"connect"_s, u"nl-ams"_s}, m_lab->inClientNs());
        QVERIFY(connecting.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(m_lab->interfacePresent(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(m_lab->devList(u"sessions"_s).size(), 1, 10000);
        connecting.kill(); // SIGKILL: `ip netns exec` runs the client in its own process
        QVERIFY(connecting.waitForFinished(5000));

        const CliResult status = cli({u"status"_s});
        QCOMPARE(status.exitCode, 0);
        QVERIFY2(field(status.out, u"Status"_s) != u"Connected"_s, qPrintable(status.out));
        QVERIFY(m_lab->interfacePresent());

        const CliResult down = cli({u"disconnect"_s});
        QVERIFY2(down.exitCode == 0, qPrintable(down.err));
        QVERIFY(!m_lab->interfacePresent());
        QCOMPARE(m_lab->devList(u"sessions"_s).size(), 0);
    }

    void interfaceDeletedFromOutside() {
        CliResult r = cli({u"connect"_s, u"de-fra"_s});
        QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
        QVERIFY(m_lab->interfacePresent());
        QVERIFY(m_lab->exchange(u"1.1.1.1"_s));
        const CommandResult del =
            runCommand(findTool(u"ip"_s), {u"-n"_s, m_lab->lab().clientNs(), u"link"_s, u"del"_s,
                                           m_lab->lab().clientInterface()});
        QCOMPARE(del.exitCode, 0);
        r = cli({u"status"_s});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(field(r.out, u"Status"_s), u"Not protected"_s);
        // The session stays on the service until the client releases it.
        QCOMPARE(cli({u"disconnect"_s}).exitCode, 0);
        QCOMPARE(m_lab->devList(u"sessions"_s).size(), 0);
    }
};

QTEST_GUILESS_MAIN(TstE2eConnect)
#include "tst_e2e_connect.moc"

// A real full tunnel in throwaway network namespaces, through the registered plug-in running in
// separate processes (tolvane_tunnel_probe) inside the client namespace.
#include "netns_lab.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSet>
#include <QtTest>

#include <unistd.h>

using namespace Qt::StringLiterals;
using tolvane::test::CommandResult;
using tolvane::test::NetnsLab;

namespace {

// The "client" mode of the probe, driven line by line.
class ClientSession {
public:
    ClientSession(NetnsLab& lab, const QString& config)
        : m_process(lab.startInClient({lab.probe(), u"client"_s}, lab.clientEnvironment())) {
        m_process->setProcessChannelMode(QProcess::SeparateChannels);
        m_process->waitForStarted(5000);
        m_process->write(config.toLatin1() + "END\n");
    }

    void send(const QByteArray& line) { m_process->write(line + '\n'); }

    // The first line starting with `prefix` not taken before, waiting for it when needed.
    // Lines come in any order relative to each other, so nothing read is ever skipped.
    QString waitFor(const QString& prefix, int timeoutMs) {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            for (qsizetype i = 0; i < lines.size(); ++i) {
                if (!m_taken.contains(i) && lines[i].startsWith(prefix)) {
                    m_taken.insert(i);
                    return lines[i];
                }
            }
            const qint64 left = timeoutMs - timer.elapsed();
            if (left <= 0 || m_process->state() == QProcess::NotRunning)
                return {};
            m_process->waitForReadyRead(int(left));
            while (m_process->canReadLine())
                lines << QString::fromLatin1(m_process->readLine()).trimmed();
        }
    }

    QStringList stages() const {
        QStringList result;
        for (const QString& line : lines) {
            if (line.startsWith(u"stage "_s))
                result << line.section(u' ', 1, 1);
        }
        return result;
    }

    QStringList lines;

private:
    QProcess* m_process;
    QSet<qsizetype> m_taken;
};

} // namespace

class TstE2eTunnel : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<NetnsLab> m_lab;
    QByteArray m_hostResolvConf;

    QByteArray readFile(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    bool interfacePresent() {
        return m_lab
                   ->inClient({tolvane::test::findTool(u"ip"_s), u"link"_s, u"show"_s, u"dev"_s,
                               m_lab->clientInterface()})
                   .exitCode == 0;
    }

    QString rules() {
        QString all;
        for (const QString& family : {u"-4"_s, u"-6"_s})
            all += QString::fromLatin1(
                m_lab->inClient({tolvane::test::findTool(u"ip"_s), family, u"rule"_s, u"show"_s})
                    .output);
        return all;
    }

    // The newest handshake of the tunnel, read from its daemon's control socket.
    static qint64 handshakeTimeNs(const QString& iface) {
        QLocalSocket socket;
        socket.connectToServer(u"/var/run/wireguard/"_s + iface + u".sock"_s);
        if (!socket.waitForConnected(1000))
            return -1;
        socket.write("get=1\n\n");
        QByteArray answer;
        while (!answer.endsWith("\n\n") && socket.waitForReadyRead(1000))
            answer += socket.readAll();
        qint64 sec = 0;
        qint64 nsec = 0;
        for (const QByteArray& line : answer.split('\n')) {
            if (line.startsWith("last_handshake_time_sec="))
                sec = line.mid(24).toLongLong();
            else if (line.startsWith("last_handshake_time_nsec="))
                nsec = line.mid(25).toLongLong();
        }
        return sec * 1'000'000'000 + nsec;
    }

    bool tcpThroughTunnel() {
        return m_lab
                   ->inClient({m_lab->probe(), u"connect"_s, NetnsLab::insideOnlyAddress,
                               QString::number(NetnsLab::servicePort), u"3000"_s})
                   .exitCode == 0;
    }

    // Nothing of the tunnel is left in the client namespace.
    void verifyClean() {
        QVERIFY2(!interfacePresent(), "the tunnel interface is still there");
        const QString left = rules();
        QVERIFY2(!left.contains(u"lookup 51820"_s), qPrintable(left));
        QVERIFY2(!left.contains(u"suppress_prefixlength"_s), qPrintable(left));
        QCOMPARE(readFile(m_lab->resolvConfPath()), NetnsLab::originalResolvConf);
        QVERIFY(!QFileInfo::exists(u"/run/tolvanevpn/"_s + m_lab->clientInterface()));
        QVERIFY(!tcpThroughTunnel());
    }

private Q_SLOTS:
    void initTestCase() {
        if (::geteuid() != 0)
            QSKIP("needs root: the test creates network namespaces and a tunnel inside them");
        m_hostResolvConf = readFile(u"/etc/resolv.conf"_s);
        m_lab = std::make_unique<NetnsLab>(u"tve"_s, QStringLiteral(TOLVANE_TUNNEL_PROBE));
        const QString failure = m_lab->setUp();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QVERIFY(!tcpThroughTunnel()); // the inside address is reachable only through a tunnel
    }

    void cleanupTestCase() {
        if (m_lab)
            m_lab->cleanup();
        // The machine's own resolver configuration is never touched.
        if (::geteuid() == 0)
            QCOMPARE(readFile(u"/etc/resolv.conf"_s), m_hostResolvConf);
    }

    void fullTunnelUpAndDown() {
        ClientSession client(*m_lab, m_lab->clientConfig());
        const QString started = client.waitFor(u"started"_s, 10000);
        QVERIFY2(!started.isEmpty(), qPrintable(client.lines.join(u" | "_s)));
        const QString connected = client.waitFor(u"stage connected"_s, 10000);
        QVERIFY2(!connected.isEmpty(), qPrintable(client.lines.join(u" | "_s)));
        QCOMPARE(client.stages(), (QStringList{u"connecting"_s, u"connected"_s}));
        // The stream reports the first handshake promptly.
        const qint64 reported = connected.section(u' ', 2).toLongLong();
        const qint64 handshake = handshakeTimeNs(m_lab->clientInterface());
        QVERIFY(handshake > 0 && reported > 0);
        qInfo("first handshake reported after %.1f ms", double(reported - handshake) / 1e6);
        QVERIFY2(reported - handshake <= 100'000'000,
                 qPrintable(u"%1 ms"_s.arg((reported - handshake) / 1e6)));

        QVERIFY(tcpThroughTunnel());
        const CommandResult query = m_lab->inClient({m_lab->probe(), u"query"_s});
        QCOMPARE(query.output.trimmed(), "connected"_ba);

        QVERIFY(rules().contains(u"not from all fwmark 0xca6c lookup 51820"_s));
        QVERIFY(rules().contains(u"from all lookup main suppress_prefixlength 0"_s));
        const QByteArray resolv = readFile(m_lab->resolvConfPath());
        QVERIFY2(resolv.contains("nameserver 10.77.0.1\nnameserver 10.77.0.53\n"),
                 resolv.constData());

        client.send("counters");
        const QString counters = client.waitFor(u"counters"_s, 3000);
        const QStringList parts = counters.split(u' ');
        QCOMPARE(parts.size(), 3);
        QVERIFY(parts[1].toULongLong() > 0);
        QVERIFY(parts[2].toULongLong() > 0);

        client.send("stop");
        QVERIFY(!client.waitFor(u"stopped"_s, 10000).isEmpty());
        client.waitFor(u"stage disconnected"_s, 2000);
        QCOMPARE(client.stages(), (QStringList{u"connecting"_s, u"connected"_s, u"disconnecting"_s,
                                               u"disconnected"_s}));
        verifyClean();

        // Stopping again is quiet.
        client.send("stop");
        QVERIFY(!client.waitFor(u"stopped"_s, 10000).isEmpty());
        client.send("quit");
    }

    void linkDeletedFromOutside() {
        ClientSession client(*m_lab, m_lab->clientConfig());
        QVERIFY(!client.waitFor(u"stage connected"_s, 10000).isEmpty());
        const CommandResult del = m_lab->inClient(
            {tolvane::test::findTool(u"ip"_s), u"link"_s, u"del"_s, m_lab->clientInterface()});
        QCOMPARE(del.exitCode, 0);
        // Link notifications, not a poll, carry this.
        QVERIFY2(!client.waitFor(u"stage disconnected"_s, 1000).isEmpty(),
                 qPrintable(client.lines.join(u" | "_s)));
        client.send("query");
        QCOMPARE(client.waitFor(u"query"_s, 3000), u"query disconnected"_s);
        // The rules and DNS the deleted tunnel left behind go with the next stop.
        client.send("stop");
        QVERIFY(!client.waitFor(u"stopped"_s, 10000).isEmpty());
        verifyClean();
        client.send("quit");
    }

    void tunnelOutlivesTheClientProcess() {
        const CommandResult up =
            m_lab->inClient({m_lab->probe(), u"up"_s}, m_lab->clientConfig().toLatin1() + "END\n");
        QVERIFY2(up.exitCode == 0, up.output.constData());

        // A later process finds it through the query once the handshake is done.
        QString stage;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 10000 && stage != u"connected"_s) {
            stage =
                QString::fromLatin1(m_lab->inClient({m_lab->probe(), u"query"_s}).output).trimmed();
        }
        QCOMPARE(stage, u"connected"_s);
        QVERIFY(tcpThroughTunnel());

        // And a third one takes it down completely.
        const CommandResult down = m_lab->inClient({m_lab->probe(), u"down"_s});
        QVERIFY2(down.exitCode == 0, down.output.constData());
        verifyClean();
    }

    void malformedConfigurationLeavesNothing_data() {
        QTest::addColumn<QString>("config");
        QTest::addColumn<QString>("code");
        const QString good = m_lab ? m_lab->clientConfig() : QString();
        QTest::newRow("injected line")
            << QString(good).replace(u"MTU = 1420"_s, u"MTU = 1420\nPostUp = /bin/true"_s)
            << u"invalid_config"_s;
        QTest::newRow("bad key") << QString(good).replace(
                                        m_lab ? m_lab->serverPublicKey() : QString(), u"AAAA"_s)
                                 << u"invalid_config"_s;
        QTest::newRow("unknown host")
            << QString(good).replace(NetnsLab::serverHostName, u"missing.invalid"_s)
            << u"endpoint_unresolved"_s;
    }

    void malformedConfigurationLeavesNothing() {
        QFETCH(QString, config);
        QFETCH(QString, code);
        const CommandResult up =
            m_lab->inClient({m_lab->probe(), u"up"_s}, config.toLatin1() + "END\n");
        QCOMPARE(up.exitCode, 1);
        QVERIFY2(up.output.startsWith("failed " + code.toLatin1()), up.output.constData());
        QVERIFY2(!up.output.contains(m_lab->clientPrivateKey().left(16).toLatin1()),
                 up.output.constData());
        verifyClean();
    }
};

QTEST_GUILESS_MAIN(TstE2eTunnel)
#include "tst_e2e_tunnel.moc"

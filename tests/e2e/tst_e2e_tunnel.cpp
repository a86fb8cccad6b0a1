// A real full tunnel in throwaway network namespaces, through the registered plug-in running in
// separate processes (tolvane_tunnel_probe) inside the client namespace.
#include "netns_lab.h"
#include "support/uapi_client.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using tolvane::test::CommandResult;
using tolvane::test::fileContents;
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

    // A session's process is gone when the next test begins: a component still running would
    // act on that test's tunnel, which has the same interface name.
    ~ClientSession() {
        if (m_process->state() == QProcess::NotRunning)
            return;
        send("quit");
        if (!m_process->waitForFinished(5000))
            m_process->kill();
        m_process->waitForFinished(5000);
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

    bool tcpThroughTunnel() {
        return m_lab
                   ->inClient({m_lab->probe(), u"connect"_s, NetnsLab::insideOnlyAddress,
                               QString::number(NetnsLab::servicePort), u"3000"_s})
                   .exitCode == 0;
    }

    QByteArray sourceValidMark() {
        return m_lab->inClient({u"cat"_s, u"/proc/sys/net/ipv4/conf/all/src_valid_mark"_s})
            .output.trimmed();
    }

    // Nothing of the tunnel is left in the client namespace.
    // `otherRules`: another tunnel's rules are there; `mark`: the reverse-path setting expected.
    void verifyClean(bool otherRules = false, const QByteArray& mark = "0") {
        QVERIFY2(!interfacePresent(), "the tunnel interface is still there");
        const QString left = rules();
        QVERIFY2(!left.contains(u"lookup 30326"_s), qPrintable(left));
        if (!otherRules)
            QVERIFY2(!left.contains(u"suppress_prefixlength"_s), qPrintable(left));
        QCOMPARE(fileContents(m_lab->resolvConfPath()), NetnsLab::originalResolvConf);
        QCOMPARE(sourceValidMark(), mark);
        QVERIFY(!QFileInfo::exists(u"/run/tolvanevpn/"_s + m_lab->clientInterface()));
        QVERIFY(!QFileInfo::exists(u"/var/lib/tolvanevpn/"_s + m_lab->clientInterface()));
        QVERIFY(!tcpThroughTunnel());
    }

    // What the client namespace reaches, each a yes or no within a second.
    struct Reach {
        bool v6Outside;   // TCP over IPv6 to the server namespace, outside the tunnel
        bool dnsOutside;  // a DNS query to the other resolver, outside the tunnel
        bool dotOutside;  // TCP to port 853 (DNS over TLS) of the other resolver
        bool dnsTunnel;   // a DNS query to the session's resolver, through the tunnel
        bool inside;      // TCP to an address only the tunnel reaches
        bool localSubnet; // TCP to the server side of the veth pair, the local subnet
        bool operator==(const Reach&) const = default;
    };
    Reach reach() {
        const auto tcp = [&](const QString& host, int port) {
            return m_lab
                       ->inClient(
                           {m_lab->probe(), u"connect"_s, host, QString::number(port), u"1000"_s})
                       .exitCode == 0;
        };
        const auto dns = [&](const QString& host) {
            return m_lab->inClient({m_lab->probe(), u"dns"_s, host, u"53"_s, u"1000"_s}).exitCode ==
                   0;
        };
        return {tcp(NetnsLab::serverVethAddress6, NetnsLab::servicePort),
                dns(NetnsLab::outsideResolver),
                tcp(NetnsLab::outsideResolver, 853),
                dns(NetnsLab::serverTunnelAddress),
                tcp(NetnsLab::insideOnlyAddress, NetnsLab::servicePort),
                tcp(NetnsLab::serverVethAddress, NetnsLab::servicePort)};
    }
    static QByteArray describe(const Reach& r) {
        return "v6Outside " + QByteArray::number(r.v6Outside) + ", dnsOutside " +
               QByteArray::number(r.dnsOutside) + ", dotOutside " +
               QByteArray::number(r.dotOutside) + ", dnsTunnel " + QByteArray::number(r.dnsTunnel) +
               ", inside " + QByteArray::number(r.inside) + ", localSubnet " +
               QByteArray::number(r.localSubnet);
    }
    // Without a tunnel: everything outside, nothing behind it.
    static constexpr Reach kNoTunnel{true, true, true, false, false, true};

    CommandResult ourTable() {
        return m_lab->inClient(
            {tolvane::test::findTool(u"nft"_s), u"list"_s, u"table"_s, u"inet"_s, u"tolvanevpn"_s});
    }

    // The lab's configuration with only IPv4 routed (all of it), and its resolver only.
    QString ipv4OnlyConfig() const {
        return m_lab->clientConfig()
            .replace(u"AllowedIPs = 0.0.0.0/0, ::/0"_s, u"AllowedIPs = 0.0.0.0/0"_s)
            .replace(u", 10.77.0.53"_s, QString());
    }

    // The wireguard-go process that serves `interfaceName`: started by the component under test.
    static pid_t wireguardGoOf(const QString& interfaceName) {
        const QByteArray wanted = "\0" + interfaceName.toLatin1() + '\0';
        const QStringList entries = QDir(u"/proc"_s).entryList(QDir::Dirs);
        for (const QString& entry : entries) {
            QFile cmdline(u"/proc/"_s + entry + u"/cmdline"_s);
            if (!cmdline.open(QIODevice::ReadOnly))
                continue;
            const QByteArray text = cmdline.readAll();
            if (text.contains("wireguard-go") && text.endsWith(wanted.mid(1)) &&
                text.contains(wanted))
                return pid_t(entry.toInt());
        }
        return 0;
    }

    CommandResult up(const QString& config) {
        return m_lab->inClient({m_lab->probe(), u"up"_s}, config.toLatin1() + "END\n");
    }
    QByteArray query() { return m_lab->inClient({m_lab->probe(), u"query"_s}).output.trimmed(); }
    CommandResult down() { return m_lab->inClient({m_lab->probe(), u"down"_s}); }

private Q_SLOTS:
    void initTestCase() {
        if (::geteuid() != 0)
            QSKIP("needs root: the test creates network namespaces and a tunnel inside them");
        m_hostResolvConf = fileContents(u"/etc/resolv.conf"_s);
        m_lab = std::make_unique<NetnsLab>(u"tve"_s, QStringLiteral(TOLVANE_TUNNEL_PROBE));
        const QString failure = m_lab->setUp();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QVERIFY(!tcpThroughTunnel()); // the inside address is reachable only through a tunnel
    }

    void cleanupTestCase() {
        if (m_lab) {
            m_lab->cleanup();
            // Nothing of the lab stays: namespaces, resolver files, the tunnel's notes, backups.
            QCOMPARE(m_lab->traces(), QStringList());
        }
        // The machine's own resolver configuration is never touched.
        if (::geteuid() == 0)
            QCOMPARE(fileContents(u"/etc/resolv.conf"_s), m_hostResolvConf);
    }

    void fullTunnelUpAndDown() {
        ClientSession client(*m_lab, m_lab->clientConfig());
        const QString started = client.waitFor(u"started"_s, 10000);
        QVERIFY2(!started.isEmpty(), qPrintable(client.lines.join(u" | "_s)));
        const QString connected = client.waitFor(u"stage connected"_s, 10000);
        QVERIFY2(!connected.isEmpty(), qPrintable(client.lines.join(u" | "_s)));
        QVERIFY2(client.stages() == (QStringList{u"connecting"_s, u"connected"_s}),
                 qPrintable(client.lines.join(u" | "_s)));
        // The stream reports the first handshake promptly.
        const qint64 reported = connected.section(u' ', 2).toLongLong();
        const qint64 handshake = tolvane::test::uapiGet(m_lab->clientInterface()).newestHandshakeNs;
        QVERIFY(handshake > 0 && reported > 0);
        qInfo("first handshake reported after %.1f ms", double(reported - handshake) / 1e6);
        QVERIFY2(reported - handshake <= 100'000'000,
                 qPrintable(u"%1 ms"_s.arg((reported - handshake) / 1e6)));

        QVERIFY(tcpThroughTunnel());
        const CommandResult query = m_lab->inClient({m_lab->probe(), u"query"_s});
        QCOMPARE(query.output.trimmed(), "connected"_ba);

        QVERIFY2(rules().contains(u"not from all fwmark 0x7676 lookup 30326"_s),
                 qPrintable(rules()));
        QCOMPARE(sourceValidMark(), "1"_ba);
        QVERIFY(rules().contains(u"from all lookup main suppress_prefixlength 0"_s));
        const QByteArray resolv = fileContents(m_lab->resolvConfPath());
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

    // The tunnel vanishes under a running component: its daemon killed, or its link deleted.
    // What it changed goes with it at once, and the next start works the first time.
    void vanishedTunnelTakesItsChangesAlong_data() {
        QTest::addColumn<bool>("killDaemon");
        QTest::newRow("link deleted") << false;
        QTest::newRow("wireguard-go killed") << true;
    }

    void vanishedTunnelTakesItsChangesAlong() {
        QFETCH(bool, killDaemon);
        ClientSession client(*m_lab, m_lab->clientConfig());
        QVERIFY(!client.waitFor(u"stage connected"_s, 10000).isEmpty());
        QCOMPARE(sourceValidMark(), "1"_ba);
        if (killDaemon) {
            const pid_t daemon = wireguardGoOf(m_lab->clientInterface());
            QVERIFY(daemon > 0);
            QCOMPARE(::kill(daemon, SIGKILL), 0);
        } else {
            const CommandResult del = m_lab->inClient(
                {tolvane::test::findTool(u"ip"_s), u"link"_s, u"del"_s, m_lab->clientInterface()});
            QCOMPARE(del.exitCode, 0);
        }
        // Link notifications, not a poll, carry this.
        QVERIFY2(!client.waitFor(u"stage disconnected"_s, 1000).isEmpty(),
                 qPrintable(client.lines.join(u" | "_s)));
        QTRY_COMPARE_WITH_TIMEOUT(fileContents(m_lab->resolvConfPath()),
                                  NetnsLab::originalResolvConf, 2000);
        QTRY_VERIFY_WITH_TIMEOUT(!rules().contains(u"lookup 30326"_s), 2000);
        QVERIFY(!rules().contains(u"suppress_prefixlength"_s));
        QCOMPARE(sourceValidMark(), "0"_ba);
        QTRY_VERIFY(!QFileInfo::exists(u"/run/tolvanevpn/"_s + m_lab->clientInterface()));

        client.send("start");
        QCOMPARE(client.waitFor(u"started"_s, 10000).left(7), u"started"_s);
        QVERIFY(!client.waitFor(u"stage connected"_s, 10000).isEmpty());
        QVERIFY(tcpThroughTunnel());
        client.send("stop");
        QVERIFY(!client.waitFor(u"stopped"_s, 10000).isEmpty());
        verifyClean();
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

    // A start that fails takes the tunnel it replaces down with it: the new server's name is
    // looked up without the old tunnel, and no old tunnel runs under an error.
    void failedRestartLeavesNoTunnel() {
        const CommandResult first = up(m_lab->clientConfig());
        QVERIFY2(first.exitCode == 0, first.output.constData());
        QVERIFY(interfacePresent());
        const CommandResult second =
            up(m_lab->clientConfig().replace(NetnsLab::serverHostName, u"missing.invalid"_s));
        QCOMPARE(second.exitCode, 1);
        QVERIFY2(second.output.startsWith("failed endpoint_unresolved"), second.output.constData());
        verifyClean();
    }

    // What a reboot does: the link goes, resolv.conf stays as the tunnel wrote it. The next
    // start of the component puts the resolvers back.
    void resolversComeBackAfterTheTunnelVanished() {
        const CommandResult started = up(m_lab->clientConfig());
        QVERIFY2(started.exitCode == 0, started.output.constData());
        QVERIFY(fileContents(m_lab->resolvConfPath()) != NetnsLab::originalResolvConf);
        QCOMPARE(m_lab
                     ->inClient({tolvane::test::findTool(u"ip"_s), u"link"_s, u"del"_s,
                                 m_lab->clientInterface()})
                     .exitCode,
                 0);
        QVERIFY(fileContents(m_lab->resolvConfPath()) != NetnsLab::originalResolvConf);
        QCOMPARE(query(), "disconnected"_ba);
        QCOMPARE(fileContents(m_lab->resolvConfPath()), NetnsLab::originalResolvConf);
        QCOMPARE(down().exitCode, 0);
        verifyClean();
    }

    // A full IPv4 tunnel whose session carries no IPv6 route: nothing of IPv6 leaves, DNS goes
    // only to the session's resolver through the tunnel, the local subnet and the endpoint stay
    // reachable; afterwards everything reaches as before and our table is gone.
    void leakProtectionWhileConnected() {
        if (tolvane::test::findTool(u"nft"_s).isEmpty())
            QSKIP("needs nft");
        Reach before = reach();
        QVERIFY2(before == kNoTunnel, describe(before).constData());

        const CommandResult started = up(ipv4OnlyConfig());
        QVERIFY2(started.exitCode == 0, started.output.constData());
        QTRY_COMPARE_WITH_TIMEOUT(query(), "connected"_ba, 10000);
        const Reach connected = reach();
        const Reach expected{false, false, false, true, true, true};
        QVERIFY2(connected == expected, describe(connected).constData());
        const CommandResult table = ourTable();
        QCOMPARE(table.exitCode, 0);
        qInfo().noquote() << "while connected:\n" << table.output;

        QCOMPARE(down().exitCode, 0);
        QVERIFY(ourTable().exitCode != 0);
        const Reach after = reach();
        QVERIFY2(after == kNoTunnel, describe(after).constData());
        verifyClean();
    }

    // A table of ours that no note knows of (its start's notes were lost) is replaced by the
    // next start, not added to: the rules in it are the session's, each once.
    void unnotedTableIsReplaced() {
        const QString nft = tolvane::test::findTool(u"nft"_s);
        if (nft.isEmpty())
            QSKIP("needs nft");
        const QByteArray stale = "table inet tolvanevpn {\n"
                                 "    chain stale {\n"
                                 "        type filter hook output priority filter; policy accept;\n"
                                 "        meta nfproto ipv4 drop\n"
                                 "    }\n"
                                 "}\n";
        QCOMPARE(m_lab->inClient({nft, u"-f"_s, u"-"_s}, stale).exitCode, 0);
        const CommandResult started = up(ipv4OnlyConfig());
        QVERIFY2(started.exitCode == 0, started.output.constData());
        QTRY_COMPARE_WITH_TIMEOUT(query(), "connected"_ba, 10000);
        const CommandResult table = ourTable();
        QCOMPARE(table.exitCode, 0);
        QVERIFY2(!table.output.contains("chain stale"), table.output.constData());
        QCOMPARE(table.output.count("meta nfproto ipv4 drop"), 1);
        QCOMPARE(down().exitCode, 0);
        QVERIFY(ourTable().exitCode != 0);
        verifyClean();
    }

    // A tunnel that covers no default route is the user's choice to send the rest outside.
    void splitTunnelBlocksNothing() {
        const QString split = m_lab->clientConfig().replace(
            u"AllowedIPs = 0.0.0.0/0, ::/0"_s, u"AllowedIPs = 10.99.0.0/24, 10.77.0.0/24"_s);
        const CommandResult started = up(split);
        QVERIFY2(started.exitCode == 0, started.output.constData());
        QTRY_COMPARE_WITH_TIMEOUT(query(), "connected"_ba, 10000);
        QVERIFY(ourTable().exitCode != 0);
        const Reach connected = reach();
        const Reach expected{true, true, true, true, true, true};
        QVERIFY2(connected == expected, describe(connected).constData());
        QCOMPARE(down().exitCode, 0);
        verifyClean();
    }

    // A start that fails after the table is made takes it along.
    void failedStartLeavesNoFirewall() {
        const QString sysctl = tolvane::test::findTool(u"sysctl"_s);
        QCOMPARE(
            m_lab->inClient({sysctl, u"-q"_s, u"-w"_s, u"net.ipv6.conf.default.disable_ipv6=1"_s})
                .exitCode,
            0);
        const auto restore = qScopeGuard([&] {
            m_lab->inClient({sysctl, u"-q"_s, u"-w"_s, u"net.ipv6.conf.default.disable_ipv6=0"_s});
        });
        // New links get no IPv6, so the tunnel's IPv6 address cannot be added: the start fails
        // after the firewall went in.
        const QString config = ipv4OnlyConfig().replace(
            u"Address = 10.77.0.2/32"_s, u"Address = 10.77.0.2/32, fd00:77::2/128"_s);
        const CommandResult started = up(config);
        QCOMPARE(started.exitCode, 1);
        QVERIFY2(started.output.startsWith("failed "), started.output.constData());
        QVERIFY(ourTable().exitCode != 0);
        QVERIFY(m_lab
                    ->inClient(
                        {m_lab->probe(), u"dns"_s, NetnsLab::outsideResolver, u"53"_s, u"1000"_s})
                    .exitCode == 0);
        verifyClean();
    }

    // Killed with the tunnel: the protection stays (nothing leaks while nobody is there to say
    // the tunnel is gone), and the next start of the component takes it away with the rest.
    void killedTunnelsFirewallGoesWithTheNextStart() {
        const CommandResult started = up(ipv4OnlyConfig());
        QVERIFY2(started.exitCode == 0, started.output.constData());
        const pid_t daemon = wireguardGoOf(m_lab->clientInterface());
        QVERIFY(daemon > 0);
        QCOMPARE(::kill(daemon, SIGKILL), 0);
        QTRY_VERIFY(!interfacePresent());
        QCOMPARE(ourTable().exitCode, 0);
        QVERIFY(m_lab
                    ->inClient(
                        {m_lab->probe(), u"dns"_s, NetnsLab::outsideResolver, u"53"_s, u"1000"_s})
                    .exitCode != 0);
        QCOMPARE(query(), "disconnected"_ba);
        QVERIFY(ourTable().exitCode != 0);
        const Reach after = reach();
        QVERIFY2(after == kNoTunnel, describe(after).constData());
        verifyClean();
    }

    // A start cut short right after wireguard-go made the device (the process killed) leaves
    // the device and the claim written before it: the next start takes that device over.
    void interruptedStartIsTakenOver() {
        const QString notes = u"/run/tolvanevpn/"_s + m_lab->clientInterface();
        QVERIFY(QDir().mkpath(notes));
        QFile claim(notes + u"/owner"_s);
        QVERIFY(claim.open(QIODevice::WriteOnly));
        claim.write("pending\n");
        claim.close();
        const CommandResult made =
            m_lab->inClient({tolvane::test::findTool(u"wireguard-go"_s), m_lab->clientInterface()});
        QVERIFY2(made.exitCode == 0, made.output.constData());
        QVERIFY(interfacePresent());

        const CommandResult started = up(m_lab->clientConfig());
        QVERIFY2(started.exitCode == 0, started.output.constData());
        QTRY_COMPARE_WITH_TIMEOUT(query(), "connected"_ba, 10000);
        QVERIFY(tcpThroughTunnel());
        QCOMPARE(down().exitCode, 0);
        verifyClean();
    }

    // Inside a network namespace systemd-resolved is still the machine's (its socket under
    // /run/systemd and the system bus are shared): a tunnel there that asked it would set DNS on
    // a link of the machine's. The lab and the tests set TOLVANE_DNS_METHOD=resolv.conf; this
    // shows, with resolved's signs faked in a mount namespace of the test's own (resolv.conf a
    // link to its stub, its socket present, a stand-in resolvectl first on PATH), that the auto
    // method would ask it and the lab's setting never does.
    void namespacesNeverAskTheMachinesResolver_data() {
        QTest::addColumn<bool>("forced");
        QTest::newRow("auto, as outside a lab") << false;
        QTest::newRow("resolv.conf, as the lab and the tests set it") << true;
    }

    void namespacesNeverAskTheMachinesResolver() {
        QFETCH(bool, forced);
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const QString bin = scratch.filePath(u"bin"_s);
        QVERIFY(QDir().mkpath(bin));
        QVERIFY(QFile::link(m_lab->probe(), bin + u"/resolvectl"_s));
        const QString calls = scratch.filePath(u"calls"_s);
        for (const QString& dir : {u"upper"_s, u"work"_s})
            QVERIFY(QDir().mkpath(scratch.filePath(dir)));
        const QByteArray overlay =
            "lowerdir=/etc,upperdir=" + QFile::encodeName(scratch.filePath(u"upper"_s)) +
            ",workdir=" + QFile::encodeName(scratch.filePath(u"work"_s));
        const auto fakeResolved = [overlay] {
            const bool made =
                ::unshare(CLONE_NEWNS) == 0 &&
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                ::mount("tmpfs", "/run/systemd", "tmpfs", 0, "mode=0755") == 0 &&
                ::mkdir("/run/systemd/resolve", 0755) == 0 &&
                ::close(::open("/run/systemd/resolve/io.systemd.Resolve", O_CREAT | O_WRONLY,
                               0644)) == 0 &&
                ::close(::open("/run/systemd/resolve/stub-resolv.conf", O_CREAT | O_WRONLY,
                               0644)) == 0 &&
                ::mount("overlay", "/etc", "overlay", 0, overlay.constData()) == 0 &&
                ::unlink("/etc/resolv.conf") == 0 &&
                ::symlink("/run/systemd/resolve/stub-resolv.conf", "/etc/resolv.conf") == 0;
            if (!made)
                ::_exit(125);
        };
        QProcessEnvironment environment = m_lab->clientEnvironment();
        environment.insert(u"PATH"_s, bin + u':' + environment.value(u"PATH"_s));
        environment.insert(u"TOLVANE_RECORD_CALLS"_s, calls);
        if (!forced)
            environment.remove(u"TOLVANE_DNS_METHOD"_s);
        const auto run = [&](const QStringList& command, const QByteArray& input) {
            QProcess process;
            process.setProcessEnvironment(environment);
            process.setProcessChannelMode(QProcess::MergedChannels);
            tolvane::test::endWithParent(process, fakeResolved);
            process.start(tolvane::test::findTool(u"ip"_s),
                          QStringList{u"netns"_s, u"exec"_s, m_lab->clientNs()} + command);
            return tolvane::test::finishCommand(process, input, 20000);
        };
        const CommandResult started =
            run({m_lab->probe(), u"up"_s}, m_lab->clientConfig().toLatin1() + "END\n");
        const CommandResult stopped = run({m_lab->probe(), u"down"_s}, {});
        QVERIFY2(started.exitCode == 0, started.output.constData());
        QVERIFY2(stopped.exitCode == 0, stopped.output.constData());
        const QByteArray asked = fileContents(calls);
        if (forced)
            QVERIFY2(asked.isEmpty(), asked.constData());
        else
            QVERIFY2(asked.contains("resolvectl dns " + m_lab->clientInterface().toLatin1()),
                     asked.constData());
        verifyClean();
    }

    // An interface of that name that the component did not create is never touched (say, the
    // name given through TOLVANE_WG_INTERFACE is taken).
    void foreignInterfaceIsLeftAlone() {
        const QString ip = tolvane::test::findTool(u"ip"_s);
        // A TUN device of that name, as wireguard-go's would be, but someone else's.
        const CommandResult made = m_lab->inClient(
            {ip, u"tuntap"_s, u"add"_s, u"dev"_s, m_lab->clientInterface(), u"mode"_s, u"tun"_s});
        QVERIFY2(made.exitCode == 0, made.output.constData());
        const CommandResult started = up(m_lab->clientConfig());
        const bool present = interfacePresent();
        const QByteArray stage = query();
        const CommandResult stopped = down();
        const bool survived = interfacePresent();
        m_lab->inClient({ip, u"link"_s, u"del"_s, m_lab->clientInterface()});
        QCOMPARE(started.exitCode, 1);
        QVERIFY2(started.output.startsWith("failed interface_in_use"), started.output.constData());
        QVERIFY(present);
        QCOMPARE(stage, "disconnected"_ba);
        QCOMPARE(stopped.exitCode, 0);
        QVERIFY2(survived, "stop deleted an interface it did not create");
        verifyClean();
    }

    // A wg-quick tunnel in the same namespace keeps its rules and routes while ours comes and goes.
    void coexistsWithWgQuick() {
        using tolvane::test::findTool;
        if (findTool(u"wg-quick"_s).isEmpty() ||
            (findTool(u"nft"_s).isEmpty() && findTool(u"iptables-restore"_s).isEmpty()))
            QSKIP("needs wg-quick with nft or iptables-restore");
        const QString ip = findTool(u"ip"_s);
        QTemporaryDir directory;
        const QString name = u"tvq%1"_s.arg(::getpid());
        const QString path = directory.filePath(name + u".conf"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        file.write(m_lab->clientConfig(false).toLatin1());
        file.close();
        qputenv("WG_QUICK_USERSPACE_IMPLEMENTATION", "wireguard-go");
        const CommandResult quickUp = m_lab->inClient({findTool(u"wg-quick"_s), u"up"_s, path});
        const auto quickDown = qScopeGuard([&] {
            m_lab->inClient({findTool(u"wg-quick"_s), u"down"_s, path});
            qunsetenv("WG_QUICK_USERSPACE_IMPLEMENTATION");
            // wg-quick leaves its reverse-path setting behind; the next tests start from 0.
            m_lab->inClient(
                {findTool(u"sysctl"_s), u"-q"_s, u"net.ipv4.conf.all.src_valid_mark=0"_s});
        });
        QVERIFY2(quickUp.exitCode == 0, quickUp.output.constData());
        const QString rulesBefore = rules();
        const auto table = [&] {
            return m_lab->inClient({ip, u"route"_s, u"show"_s, u"table"_s, u"51820"_s}).output;
        };
        const QByteArray tableBefore = table();
        QVERIFY2(rulesBefore.contains(u"lookup 51820"_s), qPrintable(rulesBefore));
        QVERIFY(tableBefore.contains(name.toLatin1()));

        const CommandResult started = up(m_lab->clientConfig());
        QVERIFY2(started.exitCode == 0, started.output.constData());
        QVERIFY(rules().contains(u"lookup 30326"_s));
        QCOMPARE(down().exitCode, 0);

        QCOMPARE(rules(), rulesBefore);
        QCOMPARE(table(), tableBefore);
        // wg-quick's own setting of it is kept, not reset under it.
        verifyClean(true, "1");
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

// A session answer becomes configuration text that both the Linux tunnel's parser and
// WireGuard's own tools take: `wg-quick strip` piped into `wg setconf` on a throw-away
// wireguard-go interface inside a network namespace of the test's own (root; the parser half
// runs everywhere).
#include "core/models/models.h"
#include "core/vpn/wg_config.h"
#include "netns_lab.h"
#include "wg_config.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace Qt::StringLiterals;
using tolvane::test::findTool;
using tolvane::test::runCommand;

namespace {

const QString kPrivateKey = QString::fromLatin1(QByteArray(32, 'p').toBase64());
const QString kServerKey = QString::fromLatin1(QByteArray(32, 'k').toBase64());
const QString kHostName = u"vpn1.example.test"_s;
const QString kHostAddress = u"192.0.2.10"_s;

} // namespace

class TestConfigRoundTrip : public QObject {
    Q_OBJECT

    QString m_ns;
    QString m_interface;
    QTemporaryDir m_files;
    bool m_root = ::geteuid() == 0;

    QStringList inNs(const QStringList& command) const {
        return QStringList{u"netns"_s, u"exec"_s, m_ns} + command;
    }

private Q_SLOTS:
    void initTestCase() {
        if (!m_root)
            return;
        if (findTool(u"wg"_s).isEmpty() || findTool(u"wg-quick"_s).isEmpty() ||
            findTool(u"wireguard-go"_s).isEmpty())
            QSKIP("needs wireguard-tools and wireguard-go");
        m_ns = u"tvr%1"_s.arg(::getpid());
        m_interface = u"tvri%1"_s.arg(::getpid());
        const QString ip = findTool(u"ip"_s);
        QCOMPARE(runCommand(ip, {u"netns"_s, u"add"_s, m_ns}).exitCode, 0);
        // The endpoint's host name resolves inside the namespace only.
        QVERIFY(QDir().mkpath(u"/etc/netns/"_s + m_ns));
        QFile hosts(u"/etc/netns/%1/hosts"_s.arg(m_ns));
        QVERIFY(hosts.open(QIODevice::WriteOnly));
        hosts.write((kHostAddress + u' ' + kHostName + u'\n').toLatin1());
        hosts.close();
        const auto daemon = runCommand(ip, inNs({findTool(u"wireguard-go"_s), m_interface}));
        QVERIFY2(daemon.exitCode == 0, daemon.output.constData());
    }

    void cleanupTestCase() {
        if (!m_root || m_ns.isEmpty())
            return;
        const QString ip = findTool(u"ip"_s);
        runCommand(ip, {u"-n"_s, m_ns, u"link"_s, u"del"_s, m_interface});
        runCommand(ip, {u"netns"_s, u"del"_s, m_ns});
        QDir(u"/etc/netns/"_s + m_ns).removeRecursively();
    }

    void roundTrip_data() {
        QTest::addColumn<QJsonObject>("session");
        QTest::addColumn<QStringList>("dns");
        QTest::addColumn<QStringList>("allowedIps");
        QTest::addColumn<QString>("endpoint"); // as `wg show` reports it
        QTest::addColumn<QString>("keepalive");
        const QJsonObject base{{u"endpointHost"_s, u"192.0.2.1"_s},
                               {u"serverPublicKey"_s, kServerKey},
                               {u"assignedIp"_s, u"10.8.0.2"_s}};
        const auto with = [&](const QJsonObject& changes) {
            QJsonObject s = base;
            for (auto it = changes.begin(); it != changes.end(); ++it)
                s.insert(it.key(), it.value());
            return s;
        };
        const QStringList everything{u"0.0.0.0/0"_s, u"::/0"_s};
        const QStringList defaultDns{u"1.1.1.1"_s, u"1.0.0.1"_s};
        QTest::newRow("service defaults")
            << base << defaultDns << everything << u"192.0.2.1:51820"_s << u"25"_s;
        QTest::newRow("empty DNS") << with({{u"dns"_s, QJsonArray()}}) << QStringList()
                                   << everything << u"192.0.2.1:51820"_s << u"25"_s;
        QTest::newRow("empty allowed IPs") << with({{u"allowedIps"_s, QJsonArray()}}) << defaultDns
                                           << QStringList() << u"192.0.2.1:51820"_s << u"25"_s;
        QTest::newRow("IPv6 endpoint")
            << with({{u"endpointHost"_s, u"2001:db8::1"_s}, {u"endpointPort"_s, 4500}})
            << defaultDns << everything << u"[2001:db8::1]:4500"_s << u"25"_s;
        QTest::newRow("host-name endpoint") << with({{u"endpointHost"_s, kHostName}}) << defaultDns
                                            << everything << kHostAddress + u":51820"_s << u"25"_s;
        QTest::newRow("keepalive 0")
            << with({{u"persistentKeepalive"_s, 0}, {u"allowedIps"_s, QJsonArray{u"10.0.0.0/8"_s}}})
            << defaultDns << QStringList{u"10.0.0.0/8"_s} << u"192.0.2.1:51820"_s << u"off"_s;
    }
    void roundTrip() {
        QFETCH(QJsonObject, session);
        QFETCH(QStringList, dns);
        QFETCH(QStringList, allowedIps);
        QFETCH(QString, endpoint);
        QFETCH(QString, keepalive);
        const QString text =
            tolvane::toWgQuickConfig(tolvane::VpnSessionConfig::fromJson(session), kPrivateKey);
        QVERIFY2(!text.contains(u"= \n"_s), qPrintable(text)); // no setting without a value

        // The Linux tunnel's parser.
        const tolvane::wg::Config parsed = tolvane::wg::parseConfig(text);
        QCOMPARE(parsed.dns, dns);
        QStringList parsedPrefixes;
        for (const auto& prefix : parsed.peers.first().allowedIps)
            parsedPrefixes << prefix.text();
        QCOMPARE(parsedPrefixes, allowedIps);

        if (!m_root)
            QSKIP("WireGuard's own tools need root and a namespace");
        // WireGuard's own tools: wg-quick drops its own settings, wg takes the rest.
        const QString file = m_files.filePath(m_interface + u".conf"_s);
        QFile conf(file);
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        conf.write(text.toLatin1());
        conf.close();
        const auto stripped = runCommand(findTool(u"wg-quick"_s), {u"strip"_s, file});
        QVERIFY2(stripped.exitCode == 0, stripped.output.constData());
        const QString ip = findTool(u"ip"_s);
        const QString wg = findTool(u"wg"_s);
        const auto set =
            runCommand(ip, inNs({wg, u"setconf"_s, m_interface, u"/dev/stdin"_s}), stripped.output);
        QVERIFY2(set.exitCode == 0, set.output.constData());
        const auto show = [&](const QString& what) {
            const auto r = runCommand(ip, inNs({wg, u"show"_s, m_interface, what}));
            return QString::fromLatin1(r.output).section(u'\t', 1).trimmed();
        };
        QCOMPARE(show(u"allowed-ips"_s),
                 allowedIps.isEmpty() ? u"(none)"_s : allowedIps.join(u' '));
        QCOMPARE(show(u"endpoints"_s), endpoint);
        QCOMPARE(show(u"persistent-keepalive"_s), keepalive);
    }
};

QTEST_GUILESS_MAIN(TestConfigRoundTrip)
#include "tst_config_roundtrip.moc"

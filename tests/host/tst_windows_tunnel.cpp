// The Windows tunnel under Wine: the plug-in's Win32 core inside the running program (with a
// driver in place of its Qt adapter), the tunnel service it installs through Wine's Service
// Control Manager, and a stand-in wireguard.dll of the tests' own beside the service, which
// writes down every driver call. The service is the tests' build of tolvanevpn-tunnel.exe: its
// network setup writes down what it would set, because Wine aborts on IP Helper's writes.
//
// Everything runs in a copy of the cross-built program folder, so that a case can take the
// stand-in DLL away. One Wine session runs all cases in order; the probe that drives them is also
// the session's keeper: Wine ends its services once no other Wine process is left, and the probe
// lives as long as the session.

#include "wine_session.h"

#include "support/files.h"
#include "tunnel_protocol.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using tolvane::wintunnel::encodeServiceExit;
using tolvane::wintunnel::ServiceStep;

namespace {

constexpr int kWaitMs = 20000;
const QString kService = u"TolvaneVPN"_s;

// RFC 7748's keys, as configuration files write them.
const QString kPrivateKey = u"dwdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LCo="_s;
const QByteArray kPrivateKeyHex =
    "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
const QString kPublicKey = u"3p7bfXt9wbTTW2HC7OQ1Nz+DQ8hbeGdNrfx+FG+IK08="_s;

// Five allowed IPs: the driver's answer (336 bytes) is larger than the service's first guess.
QString configuration(const QString& endpoint = u"203.0.113.7:51820"_s) {
    return u"[Interface]\n"
           u"PrivateKey = %1\n"
           u"Address = 10.77.0.2/32\n"
           u"DNS = 10.77.0.1, fd00::53\n"
           u"MTU = 1420\n"
           u"\n"
           u"[Peer]\n"
           u"PublicKey = %2\n"
           u"Endpoint = %3\n"
           u"AllowedIPs = 0.0.0.0/0, ::/0, 10.1.2.3/16, fd00::1:2/112, 192.0.2.1\n"
           u"PersistentKeepalive = 25\n"_s.arg(kPrivateKey, kPublicKey, endpoint);
}

const QString kConfigured =
    u"set-configuration bytes=336 flags=0xa private-key=set peers=1 | peer flags=0x2d "
    u"keepalive=25 endpoint=203.0.113.7:51820 "
    u"allowed=0.0.0.0/0,::/0,10.1.0.0/16,fd00::1:0/112,192.0.2.1/32"_s;
const QString kLuid = u"0x47000001000000"_s;
const QString kNetworkApplied =
    u"apply luid=0x47000001000000 addresses=10.77.0.2/32 "
    u"routes=0.0.0.0/0,::/0,10.1.0.0/16,fd00::1:0/112,192.0.2.1/32 dns4=10.77.0.1 "
    u"dns6=fd00::53 mtu=1420 default-route=v4,v6"_s;

QString serviceStopped(ServiceStep step, quint32 systemError) {
    return u"error service-stopped system=0 exit=1066 service-exit=%1"_s.arg(
        encodeServiceExit({step, systemError}));
}

// 100 ns intervals since 1601, as the driver counts time.
quint64 fileTimeNow() {
    return quint64(QDateTime::currentMSecsSinceEpoch()) * 10000 + 116444736000000000ull;
}

} // namespace

class TestWindowsTunnel : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_programDir;
    std::unique_ptr<WineSession> m_wine;
    std::unique_ptr<QProcess> m_program;

    QString ask(const QString& command) { return m_wine->ask(command); }

    // One command for the tunnel plug-in's driver inside the program, and its one answer.
    QString drive(const QString& command) {
        const QString verb = command.section(u' ', 0, 0);
        const QString prefix = u"wireguard_tunnel "_s + verb + u' ';
        m_wine->clearLog();
        const QString taken = ask(u"driver wireguard_tunnel "_s + command);
        if (taken != u"ok"_s)
            return u"(not taken: "_s + taken + u")"_s;
        QStringList answers;
        (void)QTest::qWaitFor([&] { return !(answers = m_wine->logged(prefix)).isEmpty(); },
                              kWaitMs);
        return answers.isEmpty() ? u"(no answer)"_s : prefix + answers.first();
    }

    QString start(const QString& text) {
        const QString path = m_dir.filePath(u"tunnel.conf"_s);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return u"(no file)"_s;
        file.write(text.toUtf8());
        file.close();
        return drive(u"start "_s + m_wine->windowsPath(path));
    }

    QString file(const QString& name) const { return QDir(m_programDir).filePath(name); }
    QStringList lines(const QString& name) const {
        QFile log(file(name));
        if (!log.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    QStringList driverCalls() const { return lines(u"stand_in_wireguard.log"_s); }
    QStringList networkCalls() const { return lines(u"network_setup.log"_s); }
    void forgetCalls() {
        QFile::remove(file(u"stand_in_wireguard.log"_s));
        QFile::remove(file(u"network_setup.log"_s));
    }
    void script(const QString& name, const QByteArray& text) {
        QFile out(file(name));
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(text);
    }

    // The service's process id, from the Service Control Manager as another program sees it.
    qint64 servicePid() {
        static const QRegularExpression pid(u"^running pid=(\\d+) "_s);
        return pid.match(ask(u"service-query "_s + kService)).captured(1).toLongLong();
    }

    // The calls of the driver as far as the configuration, in order (the GUID aside).
    static QStringList bringUp(const QStringList& calls) {
        QStringList out;
        for (const QString& call : calls)
            out << QString(call).remove(QRegularExpression(u" guid=\\S+"_s));
        return out;
    }

    void startProgram() {
        m_program = m_wine->startProgram({});
        QCOMPARE(ask(u"wait-window %1"_s.arg(kWaitMs)), u"ok"_s);
        // Shown once the plug-ins are registered and the first frame is drawn.
        QCOMPARE(ask(u"wait-visible 1 %1"_s.arg(kWaitMs)), u"ok"_s);
        QCOMPARE(drive(u"service "_s + kService + u" TolvaneVPN"_s),
                 u"wireguard_tunnel service ok"_s);
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_programDir = m_dir.filePath(u"program"_s);
        QVERIFY(tolvane::test::copyTree(QStringLiteral(TOLVANE_WINDOWS_BIN), m_programDir));
        m_wine = std::make_unique<WineSession>(m_programDir);
        QString error;
        QVERIFY2(m_wine->start(&error), qPrintable(error));
        QCOMPARE(ask(u"services-settled 15000"_s), u"ok"_s);
        startProgram();
        QCOMPARE(ask(u"service-query "_s + kService), u"absent"_s);
    }

    void cleanupTestCase() {
        if (m_program)
            WineSession::stop(*m_program);
        m_wine.reset();
    }

    // Installed through the Service Control Manager as its own process, on demand, after the
    // network's services, as LocalSystem; the adapter created, configured and brought up by the
    // driver, then the network set, the private key never in a record of either.
    void startInstallsTheServiceAndBringsTheAdapterUp() {
        forgetCalls();
        QCOMPARE(start(configuration()), u"wireguard_tunnel start ok"_s);
        const QString program = m_wine->windowsPath(file(u"tolvanevpn-tunnel.exe"_s));
        const QString service = ask(u"service-query "_s + kService);
        QVERIFY2(service.startsWith(u"running pid="_s), qPrintable(service));
        QCOMPARE(service.section(u' ', 2),
                 u"type=own start=demand deps=Nsi,TcpIp account=LocalSystem display=TolvaneVPN "
                 u"path=\"%1\""_s.arg(program));
        QCOMPARE(bringUp(driverCalls()),
                 (QStringList{u"set-logger"_s, u"create name=TolvaneVPN type=TolvaneVPN"_s,
                              u"logging 1"_s, kConfigured, u"state up"_s, u"luid"_s}));
        QCOMPARE(networkCalls(), QStringList{kNetworkApplied});
        for (const QString& record : driverCalls() + networkCalls() + m_wine->log()) {
            QVERIFY(!record.contains(kPrivateKey.left(20)));
            QVERIFY(!record.contains(QString::fromLatin1(kPrivateKeyHex.left(20))));
        }
        QCOMPARE(ask(u"pipe-exists "_s + kService), u"yes"_s);
    }

    // The adapter's GUID follows the service's name, so that Windows keeps one network profile.
    void theAdapterKeepsItsIdentity() {
        const QString created = driverCalls().filter(u"create "_s).value(0);
        const auto guid = tolvane::wintunnel::adapterGuid(kService.toStdWString());
        QVERIFY2(created.endsWith(u" guid=%1-%2-%3-%4%5"_s.arg(guid.data1, 8, 16, QChar(u'0'))
                                      .arg(guid.data2, 4, 16, QChar(u'0'))
                                      .arg(guid.data3, 4, 16, QChar(u'0'))
                                      .arg(guid.data4[0], 2, 16, QChar(u'0'))
                                      .arg(guid.data4[1], 2, 16, QChar(u'0'))),
                 qPrintable(created));
    }

    // Counters and the last handshake from the driver, through the service's pipe, only from
    // the service's process; the first read grows its buffer once, later ones know the size.
    void trafficComesOverThePipe() {
        script(u"stand_in_wireguard.script"_s, "rx 1500\ntx 900\nhandshake-age 2\n");
        forgetCalls();
        const quint64 before = fileTimeNow();
        const QString traffic = drive(u"traffic"_s);
        static const QRegularExpression form(
            u"^wireguard_tunnel traffic ok rx=1500 tx=900 handshake=(\\d+) peers=1$"_s);
        const auto match = form.match(traffic);
        QVERIFY2(match.hasMatch(), qPrintable(traffic));
        const quint64 handshake = match.captured(1).toULongLong();
        QVERIFY(handshake + 40000000 >= before && handshake <= fileTimeNow());
        QCOMPARE(driverCalls(), (QStringList{u"get-configuration offered=80 needed=336"_s,
                                             u"get-configuration offered=336 answered=336"_s}));
        forgetCalls();
        QVERIFY(drive(u"traffic"_s).startsWith(u"wireguard_tunnel traffic ok rx=1500"_s));
        QCOMPARE(driverCalls(), QStringList{u"get-configuration offered=336 answered=336"_s});

        const QString query = drive(u"query"_s);
        QCOMPARE(query, u"wireguard_tunnel query ok running pid=%1 exit=0 service-exit=0"_s.arg(
                            servicePid()));
    }

    // The client goes, the tunnel stays: a new client finds the same service and reads it.
    void theTunnelOutlivesItsClient() {
        const qint64 pid = servicePid();
        QVERIFY(pid > 0);
        forgetCalls();
        WineSession::stop(*m_program);
        startProgram();
        QCOMPARE(servicePid(), pid);
        QVERIFY(drive(u"traffic"_s).startsWith(u"wireguard_tunnel traffic ok rx=1500 tx=900"_s));
        QVERIFY(driverCalls().filter(u"close"_s).isEmpty());
        QVERIFY(networkCalls().isEmpty());
    }

    // A start while a tunnel of ours runs takes it over: the old service goes with its adapter,
    // a new one comes up.
    void aSecondStartTakesTheTunnelOver() {
        const qint64 before = servicePid();
        forgetCalls();
        QCOMPARE(start(configuration()), u"wireguard_tunnel start ok"_s);
        const qint64 after = servicePid();
        QVERIFY(after > 0 && after != before);
        QCOMPARE(ask(u"process-alive %1"_s.arg(before)), u"no"_s);
        const QStringList calls = driverCalls();
        QVERIFY2(calls.indexOf(u"close name=TolvaneVPN"_s) >= 0 &&
                     calls.indexOf(u"close name=TolvaneVPN"_s) <
                         calls.indexOf(QRegularExpression(u"create .*"_s)),
                 qPrintable(calls.join(u'\n')));
        QCOMPARE(networkCalls(), (QStringList{u"remove luid="_s + kLuid, kNetworkApplied}));
    }

    // Stop: the network taken back, the adapter down and closed, the service stopped and gone,
    // its process and pipe with it.
    void stopReleasesEverything() {
        const qint64 pid = servicePid();
        forgetCalls();
        QCOMPARE(drive(u"stop"_s), u"wireguard_tunnel stop ok"_s);
        QCOMPARE(ask(u"service-query "_s + kService), u"absent"_s);
        QVERIFY(QTest::qWaitFor([&] { return ask(u"process-alive %1"_s.arg(pid)) == u"no"_s; },
                                kWaitMs));
        QCOMPARE(ask(u"pipe-exists "_s + kService), u"no"_s);
        QCOMPARE(networkCalls(), QStringList{u"remove luid="_s + kLuid});
        QCOMPARE(driverCalls(), (QStringList{u"state down"_s, u"close name=TolvaneVPN"_s}));
        QCOMPARE(drive(u"query"_s),
                 u"wireguard_tunnel query ok absent pid=0 exit=0 service-exit=0"_s);
        QCOMPARE(drive(u"stop"_s), u"wireguard_tunnel stop ok"_s);
    }

    // A start that fails says where, and leaves no service behind; whatever it had set up is
    // taken back (the adapter closed, the network removed).
    void startFailuresLeaveNoService_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QStringList>("network");
        const QString create = u"create name=TolvaneVPN type=TolvaneVPN"_s;
        QTest::newRow("wireguard.dll missing")
            << u"dll-missing"_s << configuration()
            << serviceStopped(ServiceStep::driverMissing, 126) << QStringList{} << QStringList{};
        QTest::newRow("a text the service refuses by itself")
            << QString() << configuration().replace(u"MTU = 1420"_s, u"Table = off"_s)
            << serviceStopped(ServiceStep::configuration, 0) << QStringList{} << QStringList{};
        QTest::newRow("the adapter cannot be made")
            << u"fail-create 5"_s << configuration() << serviceStopped(ServiceStep::adapter, 5)
            << QStringList{u"set-logger"_s, create, u"create failed 5"_s} << QStringList{};
        QTest::newRow("the driver refuses the configuration")
            << u"fail-set-configuration 87"_s << configuration()
            << serviceStopped(ServiceStep::driverConfiguration, 87)
            << QStringList{u"set-logger"_s,
                           create,
                           u"logging 1"_s,
                           kConfigured,
                           u"set-configuration failed 87"_s,
                           u"close name=TolvaneVPN"_s}
            << QStringList{};
        QTest::newRow("the adapter will not come up")
            << u"fail-up 31"_s << configuration() << serviceStopped(ServiceStep::adapterUp, 31)
            << QStringList{u"set-logger"_s,
                           create,
                           u"logging 1"_s,
                           kConfigured,
                           u"state up"_s,
                           u"up failed 31"_s,
                           u"close name=TolvaneVPN"_s}
            << QStringList{};
        QTest::newRow("the network cannot be set")
            << u"network 1231"_s << configuration()
            << serviceStopped(ServiceStep::networkSetup, 1231)
            << QStringList{u"set-logger"_s, create,    u"logging 1"_s,  kConfigured,
                           u"state up"_s,   u"luid"_s, u"state down"_s, u"close name=TolvaneVPN"_s}
            << QStringList{kNetworkApplied, u"apply failed 1231"_s, u"remove luid="_s + kLuid};
    }

    void startFailuresLeaveNoService() {
        QFETCH(QString, fault);
        QFETCH(QString, text);
        QFETCH(QString, answer);
        QFETCH(QStringList, calls);
        QFETCH(QStringList, network);
        const QString dll = file(u"wireguard.dll"_s);
        const QString aside = file(u"wireguard.dll.aside"_s);
        if (fault == u"dll-missing"_s)
            QVERIFY(QFile::rename(dll, aside));
        else if (fault.startsWith(u"network "_s))
            script(u"network_setup.script"_s, "fail " + fault.section(u' ', 1).toLatin1());
        else if (!fault.isEmpty())
            script(u"stand_in_wireguard.script"_s, fault.toLatin1());
        const auto restore = qScopeGuard([&] {
            if (QFile::exists(aside))
                QFile::rename(aside, dll);
            QFile::remove(file(u"stand_in_wireguard.script"_s));
            QFile::remove(file(u"network_setup.script"_s));
        });
        forgetCalls();
        QCOMPARE(start(text), u"wireguard_tunnel start "_s + answer);
        QCOMPARE(ask(u"service-query "_s + kService), u"absent"_s);
        QCOMPARE(bringUp(driverCalls()), calls);
        QCOMPARE(networkCalls(), network);
    }

    // A service of the tunnel's name that runs another program is never started, stopped or
    // removed.
    void aForeignServiceIsLeftAlone() {
        QCOMPARE(ask(u"service-create-foreign "_s + kService), u"ok"_s);
        const auto remove = qScopeGuard([&] { ask(u"service-delete "_s + kService); });
        forgetCalls();
        QVERIFY(
            start(configuration()).startsWith(u"wireguard_tunnel start error service-in-use"_s));
        QCOMPARE(drive(u"query"_s).section(u' ', 0, 4),
                 u"wireguard_tunnel query ok foreign pid=0"_s);
        QCOMPARE(drive(u"stop"_s), u"wireguard_tunnel stop ok"_s);
        QVERIFY(ask(u"service-query "_s + kService)
                    .endsWith(u"path=C:\\windows\\system32\\notepad.exe"_s));
        QVERIFY(driverCalls().isEmpty());
    }

    // Another process that holds the status pipe's name makes the start fail before any adapter
    // exists; what such a process answers is never taken for the service's status.
    void aSquattedPipeIsNeverTrusted() {
        QCOMPARE(ask(u"pipe-serve "_s + kService), u"ok"_s);
        const auto release = qScopeGuard([&] { ask(u"pipe-stop"_s); });
        forgetCalls();
        const QString answer = start(configuration());
        static const QRegularExpression stopped(
            u"service-stopped system=0 exit=1066 service-exit=(\\d+)$"_s);
        const auto match = stopped.match(answer);
        QVERIFY2(match.hasMatch(), qPrintable(answer));
        QCOMPARE(tolvane::wintunnel::decodeServiceExit(match.captured(1).toUInt()).step,
                 ServiceStep::statusPipe);
        QCOMPARE(ask(u"service-query "_s + kService), u"absent"_s);
        QVERIFY(driverCalls().isEmpty());

        const qint64 probe = ask(u"pid"_s).toLongLong();
        QCOMPARE(drive(u"traffic-from %1"_s.arg(probe)),
                 u"wireguard_tunnel traffic-from ok rx=1 tx=2 handshake=3 peers=1"_s);
        QVERIFY(drive(u"traffic-from %1"_s.arg(probe + 4))
                    .startsWith(u"wireguard_tunnel traffic-from error status-not-from-service"_s));
    }
};

QTEST_GUILESS_MAIN(TestWindowsTunnel)
#include "tst_windows_tunnel.moc"

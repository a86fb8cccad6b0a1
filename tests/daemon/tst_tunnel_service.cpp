// The tunnel service's bus object and the client facility that talks to it, over a bus of the
// test's own: the service hosts a FakeTunnel and asks a scripted authorizer instead of polkit.
// What the client sees must be what the in-process component gives: the same codes, stages and
// counters, and nothing at all from a bus name that is not the service's.
#include "daemon_protocol.h"
#include "daemon_tunnel.h"
#include "tunnel_service.h"

#include "support/await.h"
#include "support/fake_tunnel.h"
#include "support/private_bus.h"

#include "tolvane/platform/platform_error.h"

#include <QCoroSignal>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <optional>

#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using tolvane::daemon::Authorization;
using tolvane::daemon::TunnelService;
using tolvane::platform::PlatformError;
using tolvane::test::await;
using tolvane::test::FakeTunnel;
using tolvane::test::PrivateBus;
using tolvane::wg::DaemonWireGuardTunnel;
namespace protocol = tolvane::wg::daemon;

namespace {

const QString kGoodConfig =
    u"[Interface]\nPrivateKey = dwdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LCo=\n"
    u"Address = 10.77.0.2/32\n\n[Peer]\nPublicKey = 3p7bfXt9wbTTW2HC7OQ1Nz+DQ8hbeGdNrfx+FG+IK08=\n"
    u"Endpoint = 192.0.2.1:51820\nAllowedIPs = 0.0.0.0/0\n"_s;

// The code of the platform error a task ends with; empty when it completes.
template <class T>
QString failureCode(QCoro::Task<T> task) {
    try {
        await(std::move(task), 10s);
    } catch (const PlatformError& error) {
        return error.code();
    }
    return {};
}

// The authorizer's answers, and what it was asked.
struct Gate {
    Authorization answer = Authorization::Granted;
    bool hold = false; // answer only once released
    int asked = 0;
    bool lastInteractive = false;
};

} // namespace

// Lets a held authorizer answer.
class Releaser : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void released();
};

class TstTunnelService : public QObject {
    Q_OBJECT

    PrivateBus m_bus;
    QString m_serviceConnection = u"tolvane-test-service"_s;
    std::unique_ptr<FakeTunnel> m_tunnel;
    std::unique_ptr<TunnelService> m_service;
    std::unique_ptr<Releaser> m_release;
    Gate m_gate;

    QDBusConnection serviceBus() const { return QDBusConnection(m_serviceConnection); }

    // The service on its own connection, as the daemon puts it on the system bus.
    void publish() {
        QDBusConnection bus =
            QDBusConnection::connectToBus(QString::fromUtf8(m_bus.address()), m_serviceConnection);
        QVERIFY(bus.isConnected());
        m_service = std::make_unique<TunnelService>(
            *m_tunnel, bus, [this](QString, bool interactive) -> QCoro::Task<Authorization> {
                ++m_gate.asked;
                m_gate.lastInteractive = interactive;
                if (m_gate.hold)
                    co_await qCoro(m_release.get(), &Releaser::released);
                co_return m_gate.answer;
            });
        QVERIFY(bus.registerObject(protocol::kObjectPath, protocol::kInterface, m_service.get(),
                                   QDBusConnection::ExportScriptableSlots |
                                       QDBusConnection::ExportScriptableSignals));
        QVERIFY(bus.registerService(protocol::kServiceName));
    }

    void unpublish() {
        if (!m_service)
            return;
        serviceBus().unregisterService(protocol::kServiceName);
        serviceBus().unregisterObject(protocol::kObjectPath);
        m_service.reset();
        QDBusConnection::disconnectFromBus(m_serviceConnection);
    }

    std::unique_ptr<DaemonWireGuardTunnel> client(uint serviceUid = ::getuid()) {
        DaemonWireGuardTunnel::Options options;
        options.busAddress = QString::fromUtf8(m_bus.address());
        options.serviceUid = serviceUid;
        auto tunnel = std::make_unique<DaemonWireGuardTunnel>(options);
        await(tunnel->initialize(u"TolvaneVPN"_s, u"TolvaneVPN"_s));
        return tunnel;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(m_bus.start(), qPrintable(m_bus.error())); }

    void init() {
        m_tunnel = std::make_unique<FakeTunnel>();
        m_release = std::make_unique<Releaser>();
        m_gate = Gate{};
        publish();
    }

    void cleanup() { unpublish(); }

    void operationsReachTheComponent() {
        auto tunnel = client();
        m_tunnel->counters = std::nullopt;
        QCOMPARE(await(tunnel->stageQuery()), u"disconnected"_s);
        QVERIFY(!await(tunnel->trafficCounters()));

        await(tunnel->start(u"vpn.example.test"_s, kGoodConfig, u"ignored"_s));
        QCOMPARE(m_tunnel->calls, QStringList{u"start"_s});
        QCOMPARE(m_tunnel->startTexts, QStringList{kGoodConfig});
        QCOMPARE(m_tunnel->startServers, QStringList{u"vpn.example.test"_s});
        QCOMPARE(await(tunnel->stageQuery()), u"connected"_s);
        m_tunnel->counters = tolvane::platform::TrafficCounters{1234, 5678};
        const auto counters = await(tunnel->trafficCounters());
        QVERIFY(counters);
        QCOMPARE(counters->received, 1234u);
        QCOMPARE(counters->sent, 5678u);

        await(tunnel->stop());
        QCOMPARE(m_tunnel->calls, (QStringList{u"start"_s, u"stop"_s}));
        // Only the two that change the tunnel were put to the authorizer, each allowing a prompt.
        QCOMPARE(m_gate.asked, 2);
        QVERIFY(m_gate.lastInteractive);
    }

    void errorsKeepTheComponentsCodes_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("componentCode");
        QTest::addColumn<QString>("config");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("reachesComponent");
        const int granted = int(Authorization::Granted);
        QTest::newRow("polkit refuses") << int(Authorization::Refused) << QString() << kGoodConfig
                                        << u"permission_denied"_s << false;
        QTest::newRow("polkit does not answer") << int(Authorization::Unavailable) << QString()
                                                << kGoodConfig << u"permission_denied"_s << false;
        QTest::newRow("oversized text")
            << granted << QString() << kGoodConfig + QString(protocol::kMaxConfigBytes, u'#')
            << u"invalid_config"_s << false;
        for (const QString& code : {u"invalid_config"_s, u"interface_in_use"_s,
                                    u"endpoint_unresolved"_s, u"tunnel_start_failed"_s}) {
            QTest::addRow("component: %s", qPrintable(code))
                << granted << code << kGoodConfig << code << true;
        }
    }

    void errorsKeepTheComponentsCodes() {
        QFETCH(int, answer);
        QFETCH(QString, componentCode);
        QFETCH(QString, config);
        QFETCH(QString, code);
        QFETCH(bool, reachesComponent);
        m_gate.answer = Authorization(answer);
        if (!componentCode.isEmpty())
            m_tunnel->startFailure = std::pair{componentCode, u"what went wrong: at line 2"_s};
        auto tunnel = client();
        try {
            await(tunnel->start(u"vpn.example.test"_s, config, QString()));
            QFAIL("the start was accepted");
        } catch (const PlatformError& error) {
            QCOMPARE(error.code(), code);
            // The message never carries the configuration back.
            QVERIFY(!error.message().contains(u"PrivateKey"_s));
            if (!componentCode.isEmpty())
                QCOMPARE(error.message(), u"what went wrong: at line 2"_s);
        }
        QCOMPARE(m_tunnel->count(u"start"_s), reachesComponent ? 1 : 0);
    }

    void stagesReachTheClient() {
        auto tunnel = client();
        QSignalSpy stages(tunnel.get(), &tolvane::platform::WireGuardTunnel::stageChanged);
        Q_EMIT m_tunnel->stageChanged(u"connecting"_s);
        Q_EMIT m_tunnel->stageChanged(u"connected"_s);
        QTRY_COMPARE(stages.size(), 2);
        QCOMPARE(stages.at(0).at(0).toString(), u"connecting"_s);
        QCOMPARE(stages.at(1).at(0).toString(), u"connected"_s);
    }

    // A caller waiting for its password prompt holds nobody else up.
    void aPromptDoesNotHoldOthersUp() {
        m_gate.hold = true;
        auto waiting = client();
        auto other = client();
        bool started = false;
        auto start = [&]() -> QCoro::Task<void> {
            co_await waiting->start(u"vpn.example.test"_s, kGoodConfig, QString());
            started = true;
        };
        auto pending = start();
        QTRY_COMPARE(m_gate.asked, 1);
        QCOMPARE(await(other->stageQuery()), u"disconnected"_s);
        QVERIFY(!started);
        Q_EMIT m_release->released();
        QTRY_VERIFY(started);
        QCOMPARE(m_tunnel->count(u"start"_s), 1);
    }

    // A bus name held by anyone but the expected user gets no call, least of all a start with
    // its private key.
    void aNameOfAnotherUserGetsNothing() {
        auto tunnel = client(::getuid() + 1);
        QCOMPARE(failureCode(tunnel->start(u"vpn.example.test"_s, kGoodConfig, QString())),
                 u"service_untrusted"_s);
        QCOMPARE(failureCode(tunnel->stageQuery()), u"service_untrusted"_s);
        QCOMPARE(m_gate.asked, 0);
        QVERIFY(m_tunnel->calls.isEmpty());
        QCOMPARE(m_tunnel->queries, 0);
    }

    // Nothing to talk to: every operation fails at once, and none pretends to have worked.
    void noServiceFailsAtOnce_data() {
        QTest::addColumn<bool>("withBus");
        QTest::newRow("service not running") << true;
        QTest::newRow("no bus at all") << false;
    }

    void noServiceFailsAtOnce() {
        QFETCH(bool, withBus);
        unpublish();
        DaemonWireGuardTunnel::Options options;
        options.busAddress =
            withBus ? QString::fromUtf8(m_bus.address()) : u"unix:path=/nonexistent/tolvane-bus"_s;
        options.serviceUid = ::getuid();
        DaemonWireGuardTunnel tunnel(options);
        await(tunnel.initialize(u"TolvaneVPN"_s, u"TolvaneVPN"_s));
        QElapsedTimer took;
        took.start();
        const QString unavailable = protocol::kServiceUnavailable;
        QCOMPARE(failureCode(tunnel.start(u"vpn.example.test"_s, kGoodConfig, QString())),
                 unavailable);
        QCOMPARE(failureCode(tunnel.stop()), unavailable);
        QCOMPARE(failureCode(tunnel.stageQuery()), unavailable);
        QCOMPARE(failureCode(tunnel.trafficCounters()), unavailable);
        QVERIFY2(took.elapsed() < 2000, qPrintable(QString::number(took.elapsed())));
    }

    // A service that restarts (a crash, an update) tells its stage again, so that the client
    // shows what runs now; calls go to the new one.
    void aReturningServiceTellsItsStage() {
        auto tunnel = client();
        QCOMPARE(await(tunnel->stageQuery()), u"disconnected"_s);
        QSignalSpy stages(tunnel.get(), &tolvane::platform::WireGuardTunnel::stageChanged);
        unpublish();
        QCOMPARE(failureCode(tunnel->stageQuery()), protocol::kServiceUnavailable);
        m_tunnel->queryAnswer = u"connected"_s; // adopted by the new one
        publish();
        QTRY_COMPARE(stages.size(), 1);
        QCOMPARE(stages.at(0).at(0).toString(), u"connected"_s);
        QCOMPARE(await(tunnel->stageQuery()), u"connected"_s);
    }
};

QTEST_GUILESS_MAIN(TstTunnelService)
#include "tst_tunnel_service.moc"

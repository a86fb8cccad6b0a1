// The Windows tunnel plug-in's Qt side against a fake of its Win32 core: the stage the facility
// reports for what the core sees, the errors its refusals become, what crosses to the core, and
// that the core is called off the application's thread.

#include "tunnel_protocol.h"
#include "tunnel_stage.h"
#include "windows_tunnel.h"

#include "support/await.h"

#include "tolvane/platform/platform_error.h"
#include "tolvane/platform/registry.h"

#include <QDateTime>
#include <QMutex>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tolvane;
using platform::PlatformError;
using test::await;
using windows::TunnelFailure;
using windows::TunnelResult;
using windows::TunnelServiceState;

namespace {

const QString kConfig = u"[Interface]\n"
                        u"PrivateKey = dwdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LCo=\n"
                        u"Address = 10.77.0.2/32\n"
                        u"[Peer]\n"
                        u"PublicKey = 3p7bfXt9wbTTW2HC7OQ1Nz+DQ8hbeGdNrfx+FG+IK08=\n"
                        u"Endpoint = vpn.example.net:51820\n"
                        u"AllowedIPs = 0.0.0.0/0\n"_s;

constexpr std::uint64_t kFileTimeOfUnixEpoch = 116444736000000000ull;

std::uint64_t fileTimeSecondsAgo(int seconds) {
    return std::uint64_t(QDateTime::currentSecsSinceEpoch() - seconds) * 10000000ull +
           kFileTimeOfUnixEpoch;
}

// A tunnel service the test sets up: its state, its pipe's answer, what each call answers.
// Called on the adapter's worker thread, set on the test's: everything under one lock.
class FakeTunnelCore : public windows::TunnelCore {
public:
    struct Shared {
        QMutex lock;
        QStringList calls;
        QList<QThread*> threads;
        windows::TunnelServiceStatus status;
        TunnelResult queryResult;
        std::optional<windows::TunnelTraffic> traffic;
        TunnelResult trafficFailure{TunnelFailure::statusUnavailable, 2};
        TunnelResult startResult;
        TunnelResult stopResult;
        // What a successful start leaves running.
        windows::TunnelServiceStatus started{TunnelServiceState::running, 4242, 0, 0};
    };

    explicit FakeTunnelCore(std::shared_ptr<Shared> shared)
        : m_shared(std::move(shared)) {}

    void setService(const std::wstring& name, const std::wstring& displayName) override {
        record(u"service "_s + QString::fromStdWString(name) + u" "_s +
               QString::fromStdWString(displayName));
    }
    TunnelResult start(const std::wstring& configuration) override {
        record(u"start "_s + QString::fromStdWString(configuration));
        QMutexLocker locker(&m_shared->lock);
        if (m_shared->startResult)
            m_shared->status = m_shared->started;
        return m_shared->startResult;
    }
    TunnelResult stop() override {
        record(u"stop"_s);
        QMutexLocker locker(&m_shared->lock);
        if (m_shared->stopResult)
            m_shared->status = {};
        return m_shared->stopResult;
    }
    TunnelResult query(windows::TunnelServiceStatus& status) override {
        record(u"query"_s);
        QMutexLocker locker(&m_shared->lock);
        status = m_shared->status;
        return m_shared->queryResult;
    }
    TunnelResult traffic(unsigned long processId, windows::TunnelTraffic& traffic) override {
        record(u"traffic %1"_s.arg(processId));
        QMutexLocker locker(&m_shared->lock);
        if (!m_shared->traffic)
            return m_shared->trafficFailure;
        traffic = *m_shared->traffic;
        return {};
    }

private:
    void record(const QString& call) {
        QMutexLocker locker(&m_shared->lock);
        m_shared->calls << call;
        m_shared->threads << QThread::currentThread();
    }

    std::shared_ptr<Shared> m_shared;
};

windows::TunnelServiceStatus running() {
    return {TunnelServiceState::running, 4242, 0, 0};
}

} // namespace

class TestWindowsTunnelAdapter : public QObject {
    Q_OBJECT

private:
    std::shared_ptr<FakeTunnelCore::Shared> m_core;
    std::unique_ptr<plugins::WindowsWireGuardTunnel> m_tunnel;

    plugins::WindowsWireGuardTunnel& tunnel() { return *m_tunnel; }
    QStringList calls() {
        QMutexLocker locker(&m_core->lock);
        return m_core->calls;
    }
    void clearCalls() {
        QMutexLocker locker(&m_core->lock);
        m_core->calls.clear();
    }
    template <class Change>
    void change(Change change) {
        QMutexLocker locker(&m_core->lock);
        change(*m_core);
    }
    void initialize() { await(tunnel().initialize(u"TolvaneVPN"_s, u"TolvaneVPN"_s)); }

private Q_SLOTS:
    void init() {
        m_core = std::make_shared<FakeTunnelCore::Shared>();
        plugins::WindowsWireGuardTunnel::Options options;
        options.connectingPoll = 10ms;
        options.connectedPoll = 20ms;
        options.idlePoll = 20ms;
        m_tunnel = std::make_unique<plugins::WindowsWireGuardTunnel>(
            std::make_unique<FakeTunnelCore>(m_core), options);
    }

    void cleanup() {
        m_tunnel.reset();
        platform::PluginRegistry::global().clear();
    }

    // The facility's stage for each thing the core can see; a running service follows its
    // handshakes as the Linux tunnel does.
    void stageOfWhatTheCoreSees_data() {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("queried");
        QTest::addColumn<bool>("pipeAnswers");
        QTest::addColumn<int>("handshakeAge"); // seconds; -1 for none yet
        QTest::addColumn<QString>("stage");
        using S = TunnelServiceState;
        QTest::newRow("no service") << int(S::absent) << true << false << -1 << u"disconnected"_s;
        QTest::newRow("another program's service")
            << int(S::foreign) << true << false << -1 << u"disconnected"_s;
        QTest::newRow("stopped") << int(S::stopped) << true << false << -1 << u"disconnected"_s;
        QTest::newRow("the manager cannot be asked")
            << int(S::running) << false << true << 1 << u"disconnected"_s;
        QTest::newRow("starting") << int(S::starting) << true << false << -1 << u"connecting"_s;
        QTest::newRow("stopping") << int(S::stopping) << true << true << 1 << u"disconnecting"_s;
        QTest::newRow("running, its pipe silent")
            << int(S::running) << true << false << -1 << u"connecting"_s;
        QTest::newRow("running, no handshake yet")
            << int(S::running) << true << true << -1 << u"connecting"_s;
        QTest::newRow("running, a handshake now")
            << int(S::running) << true << true << 0 << u"connected"_s;
        QTest::newRow("running, idle since a handshake long ago")
            << int(S::running) << true << true << 3600 << u"connected"_s;
    }

    void stageOfWhatTheCoreSees() {
        QFETCH(int, state);
        QFETCH(bool, queried);
        QFETCH(bool, pipeAnswers);
        QFETCH(int, handshakeAge);
        QFETCH(QString, stage);
        plugins::TunnelObservation observation;
        if (!queried)
            observation.query = {TunnelFailure::serviceControl, 1722};
        observation.service.state = TunnelServiceState(state);
        if (pipeAnswers)
            observation.traffic = windows::TunnelTraffic{
                10, 20, handshakeAge < 0 ? 0 : fileTimeSecondsAgo(handshakeAge), 1};
        wg::StageTracker tracker;
        QCOMPARE(plugins::stageOf(observation, tracker, QDateTime::currentMSecsSinceEpoch()),
                 stage);
    }

    void driverTotalsAsTheTrackerReadsThem() {
        const wg::DeviceStatus status = plugins::deviceStatusOf(
            {1500, 900, kFileTimeOfUnixEpoch + 1704067200ull * 10000000ull, 1});
        QCOMPARE(status.rxBytes, 1500u);
        QCOMPARE(status.txBytes, 900u);
        QCOMPARE(status.lastHandshakeSec, 1704067200);
    }

    // Names that could not be a service, an adapter and a pipe at once never reach the core.
    void initializeTakesOnlyUsableNames() {
        for (const QString& name : {QString(), u"Tolvane VPN"_s, u"..\\x"_s, QString(33, u'a')}) {
            try {
                await(tunnel().initialize(u"TolvaneVPN"_s, name));
                QFAIL("accepted");
            } catch (const PlatformError& error) {
                QCOMPARE(error.code(), u"invalid_service_name"_s);
            }
        }
        QVERIFY(calls().isEmpty());
        await(tunnel().initialize(u"TolvaneVPN – Zürich"_s, u"TolvaneVPN"_s));
        QCOMPARE(calls().value(0), u"service TolvaneVPN TolvaneVPN – Zürich"_s);
    }

    void operationsNeedInitialize() {
        QVERIFY_THROWS_EXCEPTION(PlatformError,
                                 await(tunnel().start(u"vpn.example.net"_s, kConfig, {})));
        QVERIFY_THROWS_EXCEPTION(PlatformError, await(tunnel().stageQuery()));
        QCOMPARE(await(tunnel().trafficCounters()), std::nullopt);
        await(tunnel().stop());
        QVERIFY(calls().isEmpty());
    }

    // A text the service would refuse installs nothing; the error names the line, never the
    // key.
    void aBadTextInstallsNothing() {
        initialize();
        clearCalls();
        try {
            await(tunnel().start(u"vpn.example.net"_s, kConfig + u"PostUp = evil\n"_s, {}));
            QFAIL("accepted");
        } catch (const PlatformError& error) {
            QCOMPARE(error.code(), u"invalid_config"_s);
            QVERIFY(!error.message().contains(u"dwdtCnMY"_s));
        }
        QVERIFY(calls().filter(u"start"_s).isEmpty());
    }

    // The text reaches the core as it is; stages follow from connecting to connected; the
    // counters come from the service's own process.
    void startThenConnected() {
        initialize();
        QSignalSpy stages(&tunnel(), &platform::WireGuardTunnel::stageChanged);
        change([](auto& core) { core.traffic = windows::TunnelTraffic{1500, 900, 0, 1}; });
        await(tunnel().start(u"vpn.example.net"_s, kConfig, u"com.tolvanevpn.app.wgtunnel"_s));
        QVERIFY(calls().contains(u"start "_s + kConfig));
        QCOMPARE(stages.value(0).value(0).toString(), u"connecting"_s);
        QCOMPARE(await(tunnel().stageQuery()), u"connecting"_s);

        change([](auto& core) { core.traffic->lastHandshake = fileTimeSecondsAgo(1); });
        QTRY_COMPARE(stages.last().value(0).toString(), u"connected"_s);
        QCOMPARE(await(tunnel().stageQuery()), u"connected"_s);
        const auto counters = await(tunnel().trafficCounters());
        QVERIFY(counters);
        QCOMPARE(counters->received, 1500u);
        QCOMPARE(counters->sent, 900u);
        QVERIFY(calls().contains(u"traffic 4242"_s));

        // None of it on the application's thread: the core's calls block.
        QMutexLocker locker(&m_core->lock);
        QVERIFY(!m_core->threads.isEmpty());
        for (QThread* thread : std::as_const(m_core->threads))
            QVERIFY(thread != QThread::currentThread());
    }

    // What a refused start becomes: the code the controller tells apart (a refusal for want of
    // rights mentions "permission"), and a message without the configuration.
    void startRefusals_data() {
        QTest::addColumn<int>("failure");
        QTest::addColumn<quint32>("exitCode");
        QTest::addColumn<quint32>("serviceExit");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("inMessage");
        using wintunnel::encodeServiceExit;
        using wintunnel::ServiceStep;
        const auto stopped = int(TunnelFailure::serviceStopped);
        QTest::newRow("not elevated") << int(TunnelFailure::permissionDenied) << 0u << 0u
                                      << u"permission_denied"_s << u"administrator"_s;
        QTest::newRow("another program's service") << int(TunnelFailure::serviceInUse) << 0u << 0u
                                                   << u"service_in_use"_s << u"TolvaneVPN"_s;
        QTest::newRow("wireguard.dll missing")
            << stopped << 1066u << encodeServiceExit({ServiceStep::driverMissing, 126})
            << u"wireguard_dll_missing"_s << u"system error 126"_s;
        QTest::newRow("wireguard.dll incomplete")
            << stopped << 1066u << encodeServiceExit({ServiceStep::driverIncomplete, 127})
            << u"wireguard_dll_incomplete"_s << u"lacks"_s;
        QTest::newRow("the service refused the text")
            << stopped << 1066u << encodeServiceExit({ServiceStep::configuration, 0})
            << u"invalid_config"_s << u"not valid"_s;
        QTest::newRow("the pipe's name is taken")
            << stopped << 1066u << encodeServiceExit({ServiceStep::statusPipe, 5})
            << u"status_pipe_unavailable"_s << u"another program"_s;
        QTest::newRow("the server's name does not resolve")
            << stopped << 1066u << encodeServiceExit({ServiceStep::endpoint, 11001})
            << u"endpoint_unresolved"_s << u"resolve"_s;
        QTest::newRow("no adapter")
            << stopped << 1066u << encodeServiceExit({ServiceStep::adapter, 5})
            << u"adapter_create_failed"_s << u"system error 5"_s;
        QTest::newRow("the driver refuses the configuration")
            << stopped << 1066u << encodeServiceExit({ServiceStep::driverConfiguration, 87})
            << u"driver_refused_config"_s << u"refused"_s;
        QTest::newRow("the adapter stays down")
            << stopped << 1066u << encodeServiceExit({ServiceStep::adapterUp, 31})
            << u"adapter_up_failed"_s << u"come up"_s;
        QTest::newRow("the network cannot be set")
            << stopped << 1066u << encodeServiceExit({ServiceStep::networkSetup, 1231})
            << u"network_setup_failed"_s << u"routes"_s;
        QTest::newRow("a code the service never gives")
            << stopped << 1066u << 0x80070005u << u"tunnel_service_failed"_s << u"system error"_s;
        QTest::newRow("stopped by Windows itself")
            << stopped << 1067u << 0u << u"tunnel_service_failed"_s << u"system error 1067"_s;
        QTest::newRow("never finished starting") << int(TunnelFailure::startTimedOut) << 0u << 0u
                                                 << u"tunnel_start_timeout"_s << u"removed"_s;
        QTest::newRow("the manager failed") << int(TunnelFailure::serviceControl) << 0u << 0u
                                            << u"tunnel_service_error"_s << u"system error"_s;
    }

    void startRefusals() {
        QFETCH(int, failure);
        QFETCH(quint32, exitCode);
        QFETCH(quint32, serviceExit);
        QFETCH(QString, code);
        QFETCH(QString, inMessage);
        initialize();
        change([&](auto& core) {
            core.startResult = {TunnelFailure(failure), 1722, exitCode, serviceExit};
        });
        try {
            await(tunnel().start(u"vpn.example.net"_s, kConfig, {}));
            QFAIL("accepted");
        } catch (const PlatformError& error) {
            QCOMPARE(error.code(), code);
            QVERIFY2(error.message().contains(inMessage), qPrintable(error.message()));
            QVERIFY(!error.message().contains(u"dwdtCnMY"_s));
            const QString joined = (error.code() + u' ' + error.message()).toLower();
            QCOMPARE(joined.contains(u"permission"_s),
                     failure == int(TunnelFailure::permissionDenied));
        }
        QCOMPARE(await(tunnel().stageQuery()), u"disconnected"_s);
    }

    // Counters only from the service's own pipe, and only while it runs.
    void countersOnlyFromTheRunningService() {
        initialize();
        QCOMPARE(await(tunnel().trafficCounters()), std::nullopt);
        change([](auto& core) {
            core.status = running();
            core.trafficFailure = {TunnelFailure::statusNotFromService, 0};
        });
        QCOMPARE(await(tunnel().trafficCounters()), std::nullopt);
        QCOMPARE(await(tunnel().stageQuery()), u"connecting"_s);
        change([](auto& core) { core.traffic = windows::TunnelTraffic{7, 8, 0, 1}; });
        QCOMPARE(await(tunnel().trafficCounters())->received, 7u);
    }

    // A tunnel that ends outside the client (the service stopped by someone else, or crashed),
    // and one started elsewhere, are reported by the poll.
    void changesOutsideTheClientArrive() {
        change([](auto& core) {
            core.status = running();
            core.traffic = windows::TunnelTraffic{1, 1, fileTimeSecondsAgo(1), 1};
        });
        initialize();
        QCOMPARE(await(tunnel().stageQuery()), u"connected"_s);
        QSignalSpy stages(&tunnel(), &platform::WireGuardTunnel::stageChanged);
        change([](auto& core) { core.status = {TunnelServiceState::stopped, 0, 1067, 0}; });
        QTRY_COMPARE(stages.count(), 1);
        QCOMPARE(stages.last().value(0).toString(), u"disconnected"_s);
        change([](auto& core) { core.status = running(); });
        QTRY_COMPARE(stages.count(), 2);
        QCOMPARE(stages.last().value(0).toString(), u"connected"_s);
    }

    void stopGoesThroughDisconnecting() {
        change([](auto& core) {
            core.status = running();
            core.traffic = windows::TunnelTraffic{1, 1, fileTimeSecondsAgo(1), 1};
        });
        initialize();
        QSignalSpy stages(&tunnel(), &platform::WireGuardTunnel::stageChanged);
        await(tunnel().stop());
        QVERIFY(calls().contains(u"stop"_s));
        QCOMPARE(stages.value(0).value(0).toString(), u"disconnecting"_s);
        QCOMPARE(stages.last().value(0).toString(), u"disconnected"_s);
    }

    // A stop that did not happen says so, and the tunnel is shown as it still runs.
    void aStopThatDidNotHappen() {
        change([](auto& core) {
            core.status = running();
            core.traffic = windows::TunnelTraffic{1, 1, fileTimeSecondsAgo(1), 1};
            core.stopResult = {TunnelFailure::stopTimedOut, 0};
        });
        initialize();
        try {
            await(tunnel().stop());
            QFAIL("accepted");
        } catch (const PlatformError& error) {
            QCOMPARE(error.code(), u"tunnel_stop_timeout"_s);
        }
        QCOMPARE(await(tunnel().stageQuery()), u"connected"_s);
    }

    // The Windows entry point's last step: the facility in the registry, over the core.
    void publishedUnderTheTunnelName() {
        windows::publishTunnel(std::make_unique<FakeTunnelCore>(m_core));
        auto* published = platform::PluginRegistry::global().get<platform::WireGuardTunnel>(
            QString::fromLatin1(platform::facility::wireguardTunnel));
        QVERIFY(qobject_cast<plugins::WindowsWireGuardTunnel*>(published));
    }
};

QTEST_GUILESS_MAIN(TestWindowsTunnelAdapter)
#include "tst_windows_tunnel_adapter.moc"

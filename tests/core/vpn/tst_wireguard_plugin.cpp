#include "core/vpn/wireguard_plugin.h"
#include "support/await.h"
#include "support/fake_tunnel.h"

#include "tolvane/platform/platform_error.h"
#include "tolvane/platform/registry.h"

#include <QSignalSpy>
#include <QtTest>

using namespace Qt::StringLiterals;
using tolvane::TunnelStage;
using tolvane::platform::PlatformError;
using tolvane::test::FakeTunnel;

Q_DECLARE_METATYPE(tolvane::TunnelStage)

namespace {

const QString facilityName = QString::fromLatin1(tolvane::platform::facility::wireguardTunnel);

} // namespace

class TstWireGuardPlugin : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { qRegisterMetaType<TunnelStage>(); }

    void stageTexts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<TunnelStage>("event");
        QTest::addColumn<TunnelStage>("query");
        QTest::newRow("connected")
            << u"connected"_s << TunnelStage::Connected << TunnelStage::Connected;
        QTest::newRow("connecting")
            << u"connecting"_s << TunnelStage::Connecting << TunnelStage::Connecting;
        QTest::newRow("disconnecting")
            << u"disconnecting"_s << TunnelStage::Disconnecting << TunnelStage::Disconnecting;
        QTest::newRow("disconnected")
            << u"disconnected"_s << TunnelStage::Disconnected << TunnelStage::Disconnected;
        QTest::newRow("waitingConnection")
            << u"waitingConnection"_s << TunnelStage::WaitingConnection
            << TunnelStage::WaitingConnection;
        QTest::newRow("authenticating")
            << u"authenticating"_s << TunnelStage::Authenticating << TunnelStage::Authenticating;
        QTest::newRow("reconnect")
            << u"reconnect"_s << TunnelStage::Reconnect << TunnelStage::Reconnect;
        QTest::newRow("noConnection")
            << u"noConnection"_s << TunnelStage::NoConnection << TunnelStage::NoConnection;
        QTest::newRow("preparing")
            << u"preparing"_s << TunnelStage::Preparing << TunnelStage::Preparing;
        QTest::newRow("denied as event is disconnected")
            << u"denied"_s << TunnelStage::Disconnected << TunnelStage::Denied;
        QTest::newRow("exiting") << u"exiting"_s << TunnelStage::Exiting << TunnelStage::Exiting;
        QTest::newRow("unknown") << u"rebooting"_s << TunnelStage::NoConnection
                                 << TunnelStage::Disconnected;
        QTest::newRow("wrong case")
            << u"Connected"_s << TunnelStage::NoConnection << TunnelStage::Disconnected;
        QTest::newRow("no answer")
            << QString() << TunnelStage::NoConnection << TunnelStage::Disconnected;
    }

    void stageTexts() {
        QFETCH(QString, text);
        QFETCH(TunnelStage, event);
        QFETCH(TunnelStage, query);
        QCOMPARE(tolvane::tunnelStageFromEvent(text), event);
        QCOMPARE(tolvane::tunnelStageFromQuery(text), query);
        if (const auto stage = tolvane::tunnelStageFromText(text))
            QCOMPARE(tolvane::tunnelStageText(*stage), text);
    }

    void streamAndQueryGoThroughTheFacility() {
        tolvane::platform::PluginRegistry registry;
        auto fake = std::make_unique<FakeTunnel>();
        auto* tunnel = fake.get();
        registry.add(facilityName, std::move(fake));
        tolvane::WireGuardPlugin plugin(registry);
        QSignalSpy spy(&plugin, &tolvane::WireGuardPlugin::stageChanged);

        tolvane::test::await(plugin.initialize(u"TolvaneVPN"_s, u"TolvaneVPN"_s));
        Q_EMIT tunnel->stageChanged(u"connecting"_s);
        Q_EMIT tunnel->stageChanged(u"denied"_s);
        Q_EMIT tunnel->stageChanged(u"bogus"_s);
        QCOMPARE(spy.size(), 3);
        QCOMPARE(spy.at(0).at(0).value<TunnelStage>(), TunnelStage::Connecting);
        QCOMPARE(spy.at(1).at(0).value<TunnelStage>(), TunnelStage::Disconnected);
        QCOMPARE(spy.at(2).at(0).value<TunnelStage>(), TunnelStage::NoConnection);

        tunnel->queryAnswer = u"connected"_s;
        tunnel->counters = tolvane::platform::TrafficCounters{7, 9};
        QCOMPARE(tolvane::test::await(plugin.stageQuery()), TunnelStage::Connected);
        const auto counters = tolvane::test::await(plugin.trafficCounters());
        QVERIFY(counters);
        QCOMPARE(counters->received, 7u);
        QCOMPARE(counters->sent, 9u);
        QCOMPARE(tunnel->calls.first(), u"initialize"_s);
        QCOMPARE(tunnel->initializations, QStringList{u"TolvaneVPN TolvaneVPN"_s});
    }

    void startFailureKeepsCodeAndMessage() {
        tolvane::platform::PluginRegistry registry;
        auto fake = std::make_unique<FakeTunnel>();
        fake->startFailure = std::pair{u"permission_denied"_s, u"Permission denied by policy"_s};
        registry.add(facilityName, std::move(fake));
        tolvane::WireGuardPlugin plugin(registry);
        try {
            tolvane::test::await(plugin.start(u"vpn.example"_s, u"[Interface]\n"_s,
                                              u"com.tolvanevpn.app.wgtunnel"_s));
            QFAIL("start did not fail");
        } catch (const PlatformError& error) {
            QCOMPARE(error.code(), u"permission_denied"_s);
            QCOMPARE(error.message(), u"Permission denied by policy"_s);
        }
    }

    void missingFacilityIsAPlatformError() {
        tolvane::platform::PluginRegistry registry;
        tolvane::WireGuardPlugin plugin(registry);
        QVERIFY_THROWS_EXCEPTION(PlatformError, tolvane::test::await(plugin.stageQuery()));
        QVERIFY_THROWS_EXCEPTION(PlatformError, tolvane::test::await(plugin.stop()));
    }
};

QTEST_GUILESS_MAIN(TstWireGuardPlugin)
#include "tst_wireguard_plugin.moc"

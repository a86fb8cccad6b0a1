#include "core/api/api_client.h"
#include "core/attribution/attribution_channel.h"
#include "core/attribution/attribution_service.h"
#include "core/attribution/method_channel.h"
#include "core/storage/preferences.h"
#include "core/storage/secure_store.h"
#include "core/telemetry_no_ops/analytics_service.h"
#include "core/telemetry_no_ops/apps_flyer_service.h"
#include "core/telemetry_no_ops/home_widget_bridge.h"
#include "core/telemetry_no_ops/live_activity_service.h"
#include "core/telemetry_no_ops/push_service.h"
#include "core/telemetry_no_ops/review_prompt.h"
#include "state/container.h"
#include "support/await.h"
#include "support/fake_secure_storage.h"
#include "support/https_test_server.h"
#include "support/local_service.h"

#include <QTcpServer>
#include <QTest>
#include <QVariantMap>

#include <memory>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using namespace tolvane;
using namespace tolvane::test;

namespace {

const QString kClaimPath = u"/v1/attribution/claim"_s;

bool attributionFlagSet() {
    return openPreferences()->value(QString::fromLatin1(AttributionService::doneFlag)).toBool();
}

} // namespace

class TelemetryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void claimFromLink_data();
    void claimFromLink();
    void refusedClaimLeavesFlagUnset_data();
    void refusedClaimLeavesFlagUnset();
    void everyValidClaimSendsItsRequest();

    void hooksCompleteAtOnceWithoutEffect();
    void providersHoldOneInstance();
    void deviceSignalsHaveNoValueWithoutHandler();
    void deviceSignalsComeFromARegisteredHandler();

private:
    LocalService m_service;
    HttpsTestServer* m_server = nullptr;
    std::unique_ptr<state::Container> m_container;
};

void TelemetryTest::initTestCase() {
    // The providers build the real client from the configuration, as the application does.
    QVERIFY(m_service.setUp());
    m_server = &m_service.server();
}

void TelemetryTest::init() {
    FakeSecureStorage::install();
    openPreferences()->remove(QString::fromLatin1(AttributionService::doneFlag));
    m_server->clearRoutes();
    m_server->clearRequests();
    m_server->route("POST", kClaimPath,
                    [](const HttpRequest&) { return HttpResponse::json(200, QJsonObject{}); });
    m_container = std::make_unique<state::Container>();
}

void TelemetryTest::cleanup() {
    m_container.reset();
}

void TelemetryTest::claimFromLink_data() {
    QTest::addColumn<QString>("clickId");
    QTest::addColumn<QString>("sent"); // null: nothing is sent

    const QString uuid = u"3f2b8c1e-9a4d-4e6f-b1c2-7d8e9f0a1b2c"_s;
    QTest::newRow("lower-case UUID") << uuid << uuid;
    QTest::newRow("upper-case UUID is sent lower-case") << uuid.toUpper() << uuid;
    QTest::newRow("mixed case") << u"3F2b8C1e-9A4d-4E6f-B1c2-7D8e9F0a1B2c"_s << uuid;
    QTest::newRow("not a UUID") << u"hello-world"_s << QString();
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("without hyphens") << u"3f2b8c1e9a4d4e6fb1c27d8e9f0a1b2c"_s << QString();
    QTest::newRow("trailing line break") << uuid + u"\n"_s << QString();
    QTest::newRow("braces") << u"{"_s + uuid + u"}"_s << QString();
    QTest::newRow("non-hex letter") << u"3f2b8c1e-9a4d-4e6f-b1c2-7d8e9f0a1b2g"_s << QString();
    QTest::newRow("group too long") << uuid + u"0"_s << QString();
}

void TelemetryTest::claimFromLink() {
    QFETCH(QString, clickId);
    QFETCH(QString, sent);

    AttributionService& service = m_container->read(attributionServiceProvider);
    test::await(service.claimFromLink(clickId));

    const auto claims = m_server->requestsTo("POST", kClaimPath);
    if (sent.isNull()) {
        QCOMPARE(m_server->requests().size(), qsizetype(0));
        QVERIFY(!attributionFlagSet());
        return;
    }
    QCOMPARE(claims.size(), qsizetype(1));
    QCOMPARE(claims.first().json(),
             (QJsonObject{{u"click_id"_s, sent}, {u"method"_s, u"universal_link"_s}}));
    QCOMPARE(claims.first().header("Content-Type"), QByteArray("application/json"));
    QVERIFY(attributionFlagSet());
}

void TelemetryTest::refusedClaimLeavesFlagUnset_data() {
    QTest::addColumn<int>("status"); // 0: nothing listens
    QTest::newRow("400") << 400;
    QTest::newRow("409") << 409;
    QTest::newRow("500") << 500;
    QTest::newRow("unreachable") << 0;
}

void TelemetryTest::refusedClaimLeavesFlagUnset() {
    QFETCH(int, status);

    std::shared_ptr<ApiClient> api = m_container->element(apiClientProvider).current();
    if (status == 0) {
        // A port that was free a moment ago: the connection is refused.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        QUrl closed = m_server->baseUrl();
        closed.setPort(probe.serverPort());
        probe.close();
        api = std::make_shared<ApiClient>(SecureStore::instance(), closed, 2s, m_service.caFile());
    } else {
        m_server->route("POST", kClaimPath, [status](const HttpRequest&) {
            return HttpResponse::error(status, u"invalid_click"_s);
        });
    }

    AttributionService service(api);
    // No exception reaches the caller.
    test::await(service.claimFromLink(u"3F2B8C1E-9A4D-4E6F-B1C2-7D8E9F0A1B2C"_s));
    QCOMPARE(m_server->count("POST", kClaimPath), status == 0 ? 0 : 1);
    QVERIFY(!attributionFlagSet());
}

void TelemetryTest::everyValidClaimSendsItsRequest() {
    AttributionService& service = m_container->read(attributionServiceProvider);
    const QString id = u"00000000-0000-4000-8000-000000000001"_s;
    test::await(service.claimFromLink(id));
    QVERIFY(attributionFlagSet());
    // The flag is only written: a later claim is sent all the same, and two may overlap.
    const auto both = [&]() -> QCoro::Task<void> {
        auto first = service.claimFromLink(id);
        auto second = service.claimFromLink(id);
        co_await std::move(first);
        co_await std::move(second);
    };
    test::await(both());
    QCOMPARE(m_server->count("POST", kClaimPath), 3);
}

void TelemetryTest::hooksCompleteAtOnceWithoutEffect() {
    PushService& push = m_container->read(pushServiceProvider);
    auto initialized = push.initializeFirebase();
    QVERIFY(initialized.isReady());
    QCOMPARE(test::await(std::move(initialized)), false);
    QVERIFY(!push.supported());
    QVERIFY(push.start().isReady());
    QVERIFY(!push.started());
    QVERIFY(push.onLoggedIn().isReady());
    QVERIFY(push.onLoggedOut().isReady());
    QCOMPARE(push.lastUploadedToken(), std::nullopt);

    AnalyticsService& analytics = m_container->read(analyticsServiceProvider);
    QVERIFY(!analytics.enabled());
    QVERIFY(analytics.vpnConnect(u"DE"_s, u"premium"_s, true).isReady());
    QVERIFY(analytics.vpnConnect(std::nullopt, u"premium"_s, false).isReady());

    ReviewPrompt& review = m_container->read(reviewPromptProvider);
    QVERIFY(!review.available());
    auto prompted = review.onSuccessfulConnect([] { return true; });
    QVERIFY(prompted.isReady());
    QCOMPARE(test::await(std::move(prompted)), false);
    review.onDisconnected();
    review.noteAnnoyance();

    AppsFlyerService& appsFlyer = m_container->read(appsFlyerServiceProvider);
    QVERIFY(!appsFlyer.enabled());
    QVERIFY(appsFlyer.init().isReady());
    QVERIFY(appsFlyer.onSignedIn(u"user-1"_s).isReady());

    HomeWidgetBridge& widget = m_container->read(homeWidgetBridgeProvider);
    QVERIFY(!widget.available());
    QVERIFY(widget.push(true).isReady());
    QVERIFY(widget.push(false).isReady());

    LiveActivityService& live = m_container->read(liveActivityServiceProvider);
    QVERIFY(!live.available());
    QVERIFY(live.start().isReady());

    // Nothing reached the service or the preferences.
    QCoreApplication::processEvents();
    QCOMPARE(m_server->requests().size(), qsizetype(0));
    QVERIFY(!attributionFlagSet());
}

void TelemetryTest::providersHoldOneInstance() {
    QCOMPARE(&m_container->read(pushServiceProvider), &m_container->read(pushServiceProvider));
    QCOMPARE(&m_container->read(analyticsServiceProvider),
             &m_container->read(analyticsServiceProvider));
    QCOMPARE(&m_container->read(attributionServiceProvider),
             &m_container->read(attributionServiceProvider));
    QCOMPARE(&m_container->read(homeWidgetBridgeProvider),
             &m_container->read(homeWidgetBridgeProvider));
    // The claim goes through the process's one API client.
    QCOMPARE(m_container->read(apiClientProvider).baseUrl(), m_server->baseUrl());
}

void TelemetryTest::deviceSignalsHaveNoValueWithoutHandler() {
    QVERIFY(!MethodChannelRegistry::global().handler(
        QString::fromLatin1(AttributionChannel::channelName)));
    auto hardware = AttributionChannel::hardwareId();
    auto deviceCheck = AttributionChannel::deviceCheckToken();
    auto integrity = AttributionChannel::playIntegrityToken(u"client-public-key"_s);
    QVERIFY(hardware.isReady());
    QVERIFY(deviceCheck.isReady());
    QVERIFY(integrity.isReady());
    QCOMPARE(test::await(std::move(hardware)), std::nullopt);
    QCOMPARE(test::await(std::move(deviceCheck)), std::nullopt);
    QCOMPARE(test::await(std::move(integrity)), std::nullopt);

    const MethodChannel channel(QString::fromLatin1(AttributionChannel::channelName));
    QVERIFY_THROWS_EXCEPTION(MissingPluginException,
                             test::await(channel.invokeMethod(u"deviceSignals"_s)));
}

void TelemetryTest::deviceSignalsComeFromARegisteredHandler() {
    const QString name = QString::fromLatin1(AttributionChannel::channelName);
    QStringList calls;
    QVariantMap signalsAnswer; // outside the coroutine: GCC 12 rejects braced lists in them
    signalsAnswer.insert(u"hardwareId"_s, u"hw-1"_s);
    MethodChannelRegistry::global().setHandler(
        name, [&calls, signalsAnswer](QString method, QVariant) -> QCoro::Task<QVariant> {
            calls << method;
            if (method == u"deviceSignals"_s)
                co_return signalsAnswer;
            if (method == u"deviceCheckToken"_s)
                co_return QVariant(u"dc-token"_s);
            throw std::runtime_error("unknown method");
        });
    const auto hardware = test::await(AttributionChannel::hardwareId());
    const auto deviceCheck = test::await(AttributionChannel::deviceCheckToken());
    const auto integrity = test::await(AttributionChannel::playIntegrityToken(u"key"_s));
    MethodChannelRegistry::global().setHandler(name, {});

    QCOMPARE(hardware, std::optional<QString>(u"hw-1"_s));
    QCOMPARE(deviceCheck, std::optional<QString>(u"dc-token"_s));
    QCOMPARE(integrity, std::nullopt); // never asked of the platform
    QCOMPARE(calls, (QStringList{u"deviceSignals"_s, u"deviceCheckToken"_s}));
    QVERIFY(!MethodChannelRegistry::global().handler(name));
}

QTEST_GUILESS_MAIN(TelemetryTest)
#include "tst_telemetry.moc"

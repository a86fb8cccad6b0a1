#include "core/api/api_exception.h"
#include "core/storage/preferences.h"
#include "core/storage/secure_store.h"
#include "core/vpn/vpn_controller.h"
#include "core/vpn/wg_config.h"
#include "core/vpn/wireguard_plugin.h"
#include "state/detach.h"

#include "support/await.h"
#include "support/fake_secure_storage.h"
#include "support/fake_tunnel.h"
#include "support/https_test_server.h"
#include "support/local_service.h"

#include "tolvane/platform/platform_error.h"
#include "tolvane/platform/registry.h"

#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tolvane;
using namespace tolvane::test;

namespace {

const QString kPath = u"/v1/vpn/session"_s;
const QString kServerKey = QString::fromLatin1(QByteArray(32, 'k').toBase64());

QJsonObject sessionJson(const QJsonObject& changes = {}) {
    QJsonObject s{{u"endpointHost"_s, u"vpn1.example.net"_s},
                  {u"endpointPort"_s, 51820},
                  {u"serverPublicKey"_s, kServerKey},
                  {u"assignedIp"_s, u"10.64.0.7"_s},
                  {u"dns"_s, QJsonArray{u"10.64.0.1"_s, u"9.9.9.9"_s}},
                  {u"allowedIps"_s, QJsonArray{u"0.0.0.0/0"_s, u"::/0"_s}},
                  {u"persistentKeepalive"_s, 25},
                  {u"mtu"_s, 1380}};
    for (auto it = changes.begin(); it != changes.end(); ++it)
        s.insert(it.key(), it.value());
    return s;
}

const QJsonObject frankfurt{{u"locationId"_s, u"de-fra"_s},
                            {u"city"_s, u"Frankfurt"_s},
                            {u"countryCode"_s, u"DE"_s},
                            {u"countryName"_s, u"Germany"_s}};

VpnLocation amsterdam() {
    return VpnLocation(u"nl-ams"_s, u"NL"_s, u"Netherlands"_s, u"Amsterdam"_s, 3);
}

QString locationId(const VpnState& s) {
    return s.location() ? s.location()->id() : QString();
}

} // namespace

Q_DECLARE_METATYPE(tolvane::VpnPhase)

class TestVpnController : public QObject {
    Q_OBJECT

    LocalService m_service;
    HttpsTestServer* m_server = nullptr;
    FakeSecureStorage* m_storage = nullptr;

    std::unique_ptr<platform::PluginRegistry> m_registry;
    FakeTunnel* m_tunnel = nullptr;
    std::unique_ptr<WireGuardPlugin> m_plugin;
    std::unique_ptr<state::NotifierProvider<VpnController>> m_provider;
    std::unique_ptr<state::Container> m_container;

    // Fakes behind the controller's options.
    QList<QHostAddress> m_addresses;
    int m_holdFor = -1; // listings that show m_addresses; afterwards none (-1: always)
    int m_listings = 0;
    std::optional<int> m_probeAnswer = 12;
    bool m_probeAtOnce = false; // the probe answers without suspending
    std::function<void()> m_onProbe;
    std::chrono::milliseconds m_connectWait = 400ms;
    std::chrono::milliseconds m_trafficWait = 250ms;
    QString m_stageDuringProbe;
    QStringList m_probes;
    QList<bool> m_permissionAnswers;

    QCoro::Task<std::optional<int>> probe(QString host, quint16 port) {
        m_probes << u"%1:%2"_s.arg(host).arg(port);
        if (!m_stageDuringProbe.isEmpty())
            Q_EMIT m_tunnel->stageChanged(m_stageDuringProbe);
        if (m_onProbe)
            m_onProbe();
        if (!m_probeAtOnce)
            co_await QCoro::sleepFor(20ms);
        co_return m_probeAnswer;
    }

    QCoro::Task<bool> permission() {
        co_return m_permissionAnswers.isEmpty() ? true : m_permissionAnswers.takeFirst();
    }

    QList<QHostAddress> listAddresses() {
        ++m_listings;
        if (m_holdFor >= 0 && m_listings > m_holdFor)
            return {};
        return m_addresses;
    }

    VpnController::Options options() {
        VpnController::Options o;
        o.connectWait = m_connectWait;
        o.connectPoll = 40ms;
        o.trafficWait = m_trafficWait;
        o.addressRecheck = 10ms;
        o.trafficProbe = [this](QString host, quint16 port) {
            return probe(std::move(host), port);
        };
        o.plugin = m_plugin.get();
        o.listAddresses = [this] { return listAddresses(); };
        o.permission = [this] { return permission(); };
        return o;
    }

    // Creates the controller and lets its start-up reconciliation finish.
    bool startController(std::function<void(const VpnState&, const VpnState&)> listener = {}) {
        m_container = std::make_unique<state::Container>();
        if (listener)
            m_subscription = m_container->listen(*m_provider, std::move(listener));
        else
            m_container->read(*m_provider);
        // The start-up reconciliation has asked the service; let it finish.
        if (!QTest::qWaitFor([&] { return m_server->count("GET", kPath) >= 1; }, 5000) ||
            !QTest::qWaitFor([] { return detachedTasksRunning() == 0; }, 5000))
            return false;
        m_server->clearRequests();
        m_tunnel->calls.clear();
        m_tunnel->queries = 0;
        return true;
    }
    state::Subscription m_subscription;

    VpnController& ctrl() { return m_container->notifier(*m_provider); }
    VpnState current() { return m_container->read(*m_provider); }

    void answerSession(const QJsonObject& session) {
        m_server->route("POST", kPath,
                        [session](const HttpRequest&) { return HttpResponse::json(200, session); });
    }

    // A connected controller, ready for a disconnect.
    bool connectOnce() {
        answerSession(sessionJson(frankfurt));
        await(ctrl().connect(amsterdam()));
        m_server->clearRequests();
        m_tunnel->calls.clear();
        m_listings = 0;
        return current().phase() == VpnPhase::Connected;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_service.setUp());
        m_server = &m_service.server();
    }

    void init() {
        m_storage = FakeSecureStorage::install();
        m_storage->entries = {{u"accessToken"_s, u"access"_s}, {u"refreshToken"_s, u"refresh"_s}};
        openPreferences()->clear();
        m_server->clearRoutes();
        m_server->clearRequests();
        m_server->route("GET", kPath, [](const HttpRequest&) {
            return HttpResponse::error(404, u"no_session"_s);
        });
        m_server->route("DELETE", kPath, [](const HttpRequest&) { return HttpResponse::empty(); });

        m_registry = std::make_unique<platform::PluginRegistry>();
        auto tunnel = std::make_unique<FakeTunnel>();
        m_tunnel = tunnel.get();
        m_registry->add(QString::fromLatin1(platform::facility::wireguardTunnel),
                        std::move(tunnel));
        m_plugin = std::make_unique<WireGuardPlugin>(*m_registry);
        m_provider = std::make_unique<state::NotifierProvider<VpnController>>(
            "testVpnController", [this] { return std::make_unique<VpnController>(options()); });

        m_addresses.clear();
        m_holdFor = -1;
        m_listings = 0;
        m_probeAnswer = 12;
        m_probeAtOnce = false;
        m_onProbe = {};
        m_connectWait = 400ms;
        m_trafficWait = 250ms;
        m_stageDuringProbe.clear();
        m_probes.clear();
        m_permissionAnswers.clear();
    }

    void cleanup() {
        m_subscription.close();
        m_container.reset();
        m_provider.reset();
        m_plugin.reset();
        m_registry.reset();
    }

    // --- configuration text -------------------------------------------------------------------

    void configurationText_data() {
        QTest::addColumn<QJsonObject>("session");
        QTest::addColumn<QString>("expected");
        const QString key = QString::fromLatin1(QByteArray(32, 'p').toBase64());
        QTest::newRow("two resolvers")
            << sessionJson()
            << u"[Interface]\nPrivateKey = %1\nAddress = 10.64.0.7/32\nDNS = 10.64.0.1, 9.9.9.9\n"
               "MTU = 1380\n\n[Peer]\nPublicKey = %2\nEndpoint = vpn1.example.net:51820\n"
               "AllowedIPs = 0.0.0.0/0, ::/0\nPersistentKeepalive = 25\n"_s.arg(key, kServerKey);
        QTest::newRow("service defaults, IPv6 endpoint")
            << QJsonObject{{u"endpointHost"_s, u"2001:db8::1"_s},
                           {u"serverPublicKey"_s, kServerKey},
                           {u"assignedIp"_s, u"10.8.0.2"_s}}
            << u"[Interface]\nPrivateKey = %1\nAddress = 10.8.0.2/32\nDNS = 1.1.1.1, 1.0.0.1\n"
               "MTU = 1380\n\n[Peer]\nPublicKey = %2\nEndpoint = 2001:db8::1:51820\n"
               "AllowedIPs = 0.0.0.0/0, ::/0\nPersistentKeepalive = 25\n"_s.arg(key, kServerKey);
    }
    void configurationText() {
        QFETCH(QJsonObject, session);
        QFETCH(QString, expected);
        const QString key = QString::fromLatin1(QByteArray(32, 'p').toBase64());
        QCOMPARE(toWgQuickConfig(VpnSessionConfig::fromJson(session), key), expected);
    }

    void configurationRefusesABrokenPrivateKey() {
        // Never rendered, and the refusal does not repeat the key.
        const QString key = QString::fromLatin1(QByteArray(32, 'p').toBase64());
        const QString broken = key.left(20) + u"\n"_s + key.mid(21);
        try {
            toWgQuickConfig(VpnSessionConfig::fromJson(sessionJson()), broken);
            QFAIL("rendered a configuration with a broken private key");
        } catch (const InvalidSessionConfig& e) {
            QVERIFY(!QString::fromUtf8(e.what()).contains(key.left(20)));
        }
    }

    // --- connect ------------------------------------------------------------------------------

    void connectPublishesConnectedAndStoresTheLocation() {
        answerSession(sessionJson(frankfurt));
        QVERIFY(startController());
        QCOMPARE(m_tunnel->initializations, QStringList{u"TolvaneVPN TolvaneVPN"_s});

        await(ctrl().connect(amsterdam()));

        const VpnState s = current();
        QCOMPARE(s.phase(), VpnPhase::Connected);
        QCOMPARE(locationId(s), u"de-fra"_s); // the answer's location, not the requested one
        QVERIFY(s.config());
        QVERIFY(s.since() && qAbs(s.since()->secsTo(QDateTime::currentDateTime())) < 10);
        QVERIFY(!s.error());

        const HttpRequest sent = m_server->requestsTo("POST", kPath).first();
        QCOMPARE(sent.header("Authorization"), "Bearer access");
        const QJsonObject body = sent.json();
        QCOMPARE(body.keys(), (QStringList{u"adBlocks"_s, u"clientPublicKey"_s, u"locationId"_s}));
        QCOMPARE(body.value(u"locationId"_s).toString(), u"nl-ams"_s);
        QCOMPARE(body.value(u"clientPublicKey"_s).toString(),
                 m_storage->entries.value(u"wgPublicKey"_s));
        QCOMPARE(body.value(u"adBlocks"_s), QJsonValue(true));

        QCOMPARE(m_tunnel->startServers, QStringList{u"vpn1.example.net"_s});
        QCOMPARE(m_tunnel->startBundles, QStringList{u"com.tolvanevpn.app.wgtunnel"_s});
        QCOMPARE(
            m_tunnel->startTexts,
            QStringList{toWgQuickConfig(*s.config(), m_storage->entries.value(u"wgPrivateKey"_s))});
        QCOMPARE(m_probes, QStringList{u"1.1.1.1:443"_s});
        QCOMPARE(m_tunnel->initializations.size(), 1);
        QCOMPARE(m_server->count("DELETE", kPath), 0);

        const auto stored = await(SecureStore::instance().lastLocation());
        QVERIFY(stored);
        QCOMPARE(VpnLocation::fromJson(*stored).city(), u"Frankfurt"_s);
        QCOMPARE(openPreferences()->value(u"lastLocationId"_s).toString(), u"de-fra"_s);
    }

    void connectWithoutLocation_data() {
        QTest::addColumn<bool>("quick");
        QTest::addColumn<QJsonObject>("named");
        QTest::addColumn<QString>("expectedLocation");
        QTest::newRow("answer names id and city") << false << frankfurt << u"de-fra"_s;
        QTest::newRow("answer names an id only")
            << false << QJsonObject{{u"locationId"_s, u"de-fra"_s}} << QString();
        QTest::newRow("quick connect without preference") << true << frankfurt << u"de-fra"_s;
        QTest::newRow("quick connect, nothing named") << true << QJsonObject{} << QString();
    }
    void connectWithoutLocation() {
        QFETCH(bool, quick);
        QFETCH(QJsonObject, named);
        QFETCH(QString, expectedLocation);
        answerSession(sessionJson(named));
        QVERIFY(startController());
        if (quick)
            await(ctrl().quickConnect());
        else
            await(ctrl().connect(std::nullopt));

        QCOMPARE(current().phase(), VpnPhase::Connected);
        QCOMPARE(locationId(current()), expectedLocation);
        const QJsonObject body = m_server->requestsTo("POST", kPath).first().json();
        QVERIFY(!body.contains(u"locationId"_s));
        const auto stored = await(SecureStore::instance().lastLocation());
        QCOMPARE(stored.has_value(), !expectedLocation.isEmpty());
        QCOMPARE(openPreferences()->contains(u"lastLocationId"_s), !expectedLocation.isEmpty());
    }

    void quickConnectWithPreferenceSendsIt() {
        answerSession(sessionJson());
        QVERIFY(startController());
        await(ctrl().quickConnect(amsterdam()));
        QCOMPARE(m_server->requestsTo("POST", kPath).first().json().value(u"locationId"_s),
                 QJsonValue(u"nl-ams"_s));
        QCOMPARE(locationId(current()), u"nl-ams"_s); // the answer names none: the requested one
    }

    void connectWhileBusyIsIgnored() {
        m_server->route("POST", kPath, [](const HttpRequest&) {
            return HttpResponse::json(200, sessionJson()).after(300ms);
        });
        QVERIFY(startController());
        auto first = ctrl().connect(amsterdam());
        QTRY_COMPARE(m_server->count("POST", kPath), 1);

        int changes = 0;
        auto counting =
            m_container->listen(*m_provider, [&](const VpnState&, const VpnState&) { ++changes; });
        await(ctrl().connect(VpnLocation(u"de-fra"_s)), 1s);
        QCOMPARE(changes, 0);
        QCOMPARE(current().phase(), VpnPhase::Connecting);
        QCOMPARE(locationId(current()), u"nl-ams"_s);

        await(std::move(first));
        QCOMPARE(current().phase(), VpnPhase::Connected);
        QCOMPARE(m_server->count("POST", kPath), 1);
        QCOMPARE(m_tunnel->startTexts.size(), 1);
    }

    void permissionQuery_data() {
        QTest::addColumn<QList<bool>>("answers");
        QTest::addColumn<VpnPhase>("phase");
        QTest::addColumn<int>("initializations");
        QTest::newRow("refused twice") << QList<bool>{false, false} << VpnPhase::Error << 1;
        QTest::newRow("granted on the second ask")
            << QList<bool>{false, true} << VpnPhase::Connected << 2;
    }
    void permissionQuery() {
        QFETCH(QList<bool>, answers);
        QFETCH(VpnPhase, phase);
        QFETCH(int, initializations);
        answerSession(sessionJson());
        QVERIFY(startController());
        m_permissionAnswers = answers;
        await(ctrl().connect(amsterdam()));
        QCOMPARE(current().phase(), phase);
        QCOMPARE(m_tunnel->initializations.size(), initializations);
        if (phase == VpnPhase::Error) {
            QCOMPARE(current().error(), std::optional<QString>(u"vpn_permission_denied"_s));
            QCOMPARE(locationId(current()), u"nl-ams"_s);
            QCOMPARE(m_server->count("POST", kPath), 0);
            QCOMPARE(m_server->count("DELETE", kPath), 0);
        }
    }

    void startFailureReleasesTheSession_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected");
        QTest::newRow("permission in the message")
            << u"start_refused"_s << u"Permission denied by policy"_s << u"vpn_permission_denied"_s;
        QTest::newRow("permission in the code, no message")
            << u"NO_PERMISSION"_s << QString() << u"vpn_permission_denied"_s;
        QTest::newRow("other failure")
            << u"service_error"_s << u"the tunnel service did not start"_s << u"tunnel_failed"_s;
    }
    void startFailureReleasesTheSession() {
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(QString, expected);
        answerSession(sessionJson());
        QVERIFY(startController());
        m_tunnel->startFailure = std::pair{code, message};
        await(ctrl().connect(amsterdam()));
        const VpnState s = current();
        QCOMPARE(s.phase(), VpnPhase::Error);
        QCOMPARE(s.error(), std::optional<QString>(expected));
        QCOMPARE(locationId(s), u"nl-ams"_s);
        QVERIFY(!s.config());
        QVERIFY(!s.since());
        QCOMPARE(m_server->count("DELETE", kPath), 1);
    }

    void unsafeSessionIsATunnelFailure_data() {
        QTest::addColumn<QJsonObject>("changes");
        const auto one = [](const QString& key, const QJsonValue& value) {
            return QJsonObject{{key, value}};
        };
        const QString shortKey = QString::fromLatin1(QByteArray(31, 'k').toBase64());
        QTest::newRow("host with a line break")
            << one(u"endpointHost"_s, u"vpn1.example.net\nPostUp = touch /tmp/x"_s);
        QTest::newRow("host with a space") << one(u"endpointHost"_s, u"vpn1 example.net"_s);
        QTest::newRow("host with an underscore") << one(u"endpointHost"_s, u"vpn_1.example"_s);
        QTest::newRow("IPv6 host after a space") << one(u"endpointHost"_s, u" fd00::1"_s);
        QTest::newRow("host that is no address") << one(u"endpointHost"_s, u"10.0.0.256"_s);
        QTest::newRow("port 0") << one(u"endpointPort"_s, 0);
        QTest::newRow("port 65536") << one(u"endpointPort"_s, 65536);
        QTest::newRow("server key of 31 bytes") << one(u"serverPublicKey"_s, shortKey);
        QTest::newRow("server key with a line break")
            << one(u"serverPublicKey"_s, kServerKey.left(43) + u"\n"_s);
        QTest::newRow("address with a prefix") << one(u"assignedIp"_s, u"10.64.0.7/32"_s);
        QTest::newRow("address not IPv4") << one(u"assignedIp"_s, u"fd00::7"_s);
        QTest::newRow("address with a line break")
            << one(u"assignedIp"_s, u"10.64.0.7\nDNS = 6.6.6.6"_s);
        QTest::newRow("address ending in a line break") << one(u"assignedIp"_s, u"10.64.0.7\n"_s);
        QTest::newRow("resolver with a line break")
            << one(u"dns"_s, QJsonArray{u"10.64.0.1\n[Peer]"_s});
        QTest::newRow("resolver not text") << one(u"dns"_s, QJsonArray{53});
        QTest::newRow("prefix too long") << one(u"allowedIps"_s, QJsonArray{u"0.0.0.0/33"_s});
        QTest::newRow("prefix without length") << one(u"allowedIps"_s, QJsonArray{u"10.0.0.0"_s});
        QTest::newRow("prefix with a zone")
            << one(u"allowedIps"_s, QJsonArray{u"fe80::%eth0/64"_s});
        QTest::newRow("mtu 0") << one(u"mtu"_s, 0);
        QTest::newRow("keepalive negative") << one(u"persistentKeepalive"_s, -1);
        QTest::newRow("keepalive 65536") << one(u"persistentKeepalive"_s, 65536);
    }
    void unsafeSessionIsATunnelFailure() {
        QFETCH(QJsonObject, changes);
        answerSession(sessionJson(changes));
        QVERIFY(startController());
        await(ctrl().connect(amsterdam()));
        QCOMPARE(current().phase(), VpnPhase::Error);
        QCOMPARE(current().error(), std::optional<QString>(u"tunnel_failed"_s));
        QVERIFY(m_tunnel->startTexts.isEmpty());
        QCOMPARE(m_server->count("DELETE", kPath), 1);
    }

    void unparsableAnswerKeepsTheSession() {
        // Nothing escapes but service errors, and nothing was started that needs a release.
        QJsonObject withoutKey = sessionJson();
        withoutKey.remove(u"serverPublicKey"_s);
        answerSession(withoutKey);
        QVERIFY(startController());
        await(ctrl().connect(amsterdam()));
        QCOMPARE(current().phase(), VpnPhase::Error);
        QCOMPARE(current().error(), std::optional<QString>(u"tunnel_failed"_s));
        QCOMPARE(locationId(current()), u"nl-ams"_s);
        QCOMPARE(m_server->count("DELETE", kPath), 0);
        QVERIFY(m_tunnel->calls.isEmpty());
    }

    void timeoutStopsOnceAndReleases() {
        answerSession(sessionJson());
        QVERIFY(startController());
        m_tunnel->queryAfterStart = u"connecting"_s;
        QElapsedTimer clock;
        clock.start();
        await(ctrl().connect(amsterdam()));
        QVERIFY(clock.elapsed() >= 400);
        QCOMPARE(current().phase(), VpnPhase::Error);
        QCOMPARE(current().error(), std::optional<QString>(u"tunnel_timeout"_s));
        QCOMPARE(m_tunnel->calls, (QStringList{u"start"_s, u"stop"_s}));
        QVERIFY(m_tunnel->queries >= 3); // polled, not asked once
        QCOMPARE(m_server->count("DELETE", kPath), 1);
        QVERIFY(m_probes.isEmpty());
    }

    void connectedStageBeforeTheFirstPoll() {
        answerSession(sessionJson());
        QVERIFY(startController());
        m_tunnel->queryAfterStart.clear(); // the query alone would never say connected
        m_tunnel->emitDuringStart = u"connected"_s;
        await(ctrl().connect(amsterdam()));
        QCOMPARE(current().phase(), VpnPhase::Connected);
        QCOMPARE(m_tunnel->queries, 0);
    }

    void trafficWait_data() {
        QTest::addColumn<QString>("stageDuringProbe");
        QTest::addColumn<bool>("untilDeadline");
        QTest::newRow("every probe fails") << QString() << true;
        QTest::newRow("tunnel reported down") << u"disconnected"_s << false;
    }
    void trafficWait() {
        QFETCH(QString, stageDuringProbe);
        QFETCH(bool, untilDeadline);
        answerSession(sessionJson());
        QVERIFY(startController());
        m_probeAnswer.reset();
        m_stageDuringProbe = stageDuringProbe;
        QElapsedTimer clock;
        clock.start();
        await(ctrl().connect(amsterdam()));
        QCOMPARE(current().phase(), VpnPhase::Connected);
        if (untilDeadline) {
            QVERIFY(clock.elapsed() >= 250);
            QVERIFY(m_probes.size() >= 2);
        } else {
            QCOMPARE(m_probes.size(), 1);
        }
        for (qsizetype i = 0; i < m_probes.size(); ++i)
            QCOMPARE(m_probes.at(i), i % 2 == 0 ? u"1.1.1.1:443"_s : u"8.8.8.8:443"_s);
    }

    // A probe refused without waiting must not hold the event loop for the whole traffic wait.
    void trafficWaitGivesTheLoopATurn() {
        answerSession(sessionJson());
        QVERIFY(startController());
        m_probeAnswer.reset();
        m_probeAtOnce = true;
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(5);
        QList<int> ticksAtProbe;
        m_onProbe = [&] { ticksAtProbe << ticks; };
        await(ctrl().connect(amsterdam()));
        QCOMPARE(current().phase(), VpnPhase::Connected);
        QVERIFY(ticksAtProbe.size() >= 2);
        QVERIFY2(ticksAtProbe.last() > ticksAtProbe.first(),
                 "no timer fired while the probes were retried");
    }

    // A disconnect pressed at any waiting point of a connect wins: no tunnel afterwards, neither
    // connected nor an error published, the session released once.
    void disconnectDuringConnect_data() {
        QTest::addColumn<QString>("waitingFor");
        QTest::addColumn<int>("starts");
        QTest::addColumn<int>("stops");
        QTest::addColumn<int>("releases");
        QTest::newRow("session request pending") << u"session"_s << 0 << 1 << 1;
        QTest::newRow("waiting for connected") << u"connected"_s << 1 << 1 << 1;
        QTest::newRow("waiting for traffic") << u"traffic"_s << 1 << 1 << 1;
    }
    void disconnectDuringConnect() {
        QFETCH(QString, waitingFor);
        QFETCH(int, starts);
        QFETCH(int, stops);
        QFETCH(int, releases);
        // Waits long enough that only the disconnect can end them within the test's patience.
        m_connectWait = 20s;
        m_trafficWait = 20s;
        if (waitingFor == u"session"_s) {
            m_server->route("POST", kPath, [](const HttpRequest&) {
                return HttpResponse::json(200, sessionJson()).after(300ms);
            });
        } else {
            answerSession(sessionJson());
        }
        QVERIFY(startController());
        if (waitingFor == u"connected"_s)
            m_tunnel->queryAfterStart = u"connecting"_s;
        if (waitingFor == u"traffic"_s)
            m_probeAnswer.reset();
        QList<VpnPhase> phases;
        auto recording = m_container->listen(
            *m_provider, [&](const VpnState&, const VpnState& next) { phases << next.phase(); });

        auto connecting = ctrl().connect(amsterdam());
        if (waitingFor == u"session"_s)
            QTRY_COMPARE(m_server->count("POST", kPath), 1);
        else if (waitingFor == u"connected"_s)
            QTRY_VERIFY(m_tunnel->queries >= 1);
        else
            QTRY_VERIFY(!m_probes.isEmpty());
        await(ctrl().disconnect(), 5s);
        await(std::move(connecting), 5s);

        QCOMPARE(current().phase(), VpnPhase::Disconnected);
        QVERIFY2(!phases.contains(VpnPhase::Connected) && !phases.contains(VpnPhase::Error),
                 qPrintable(QString::number(phases.size())));
        QCOMPARE(m_tunnel->count(u"start"_s), starts);
        QCOMPARE(m_tunnel->count(u"stop"_s), stops);
        QCOMPARE(m_server->count("DELETE", kPath), releases);
        // Nothing is left running that could still publish (a probe ends on its own).
        QTRY_COMPARE(detachedTasksRunning(), std::size_t(0));
        QCOMPARE(current().phase(), VpnPhase::Disconnected);
        QCOMPARE(m_tunnel->count(u"start"_s), starts);
    }

    // A connect asked for while a disconnect is still under way ends connected, on the one
    // session the service holds: the release goes out before the new session request, and the
    // tunnel stops before the new one starts. The service here keeps one session per device, as
    // the real one does: a request grants it, a release ends it.
    void connectWhileDisconnecting_data() {
        QTest::addColumn<QString>("disconnectAt");
        QTest::newRow("tunnel stopping") << u"stop"_s;
        QTest::newRow("release pending") << u"release"_s;
        QTest::newRow("a connect still asking for its session") << u"session"_s;
    }
    void connectWhileDisconnecting() {
        QFETCH(QString, disconnectAt);
        const auto live = std::make_shared<int>(0);
        m_server->route("POST", kPath, [live, disconnectAt](const HttpRequest&) {
            *live = 1;
            HttpResponse answer = HttpResponse::json(200, sessionJson(frankfurt));
            return disconnectAt == u"session"_s ? std::move(answer).after(300ms) : answer;
        });
        m_server->route("DELETE", kPath, [live, disconnectAt](const HttpRequest&) {
            *live = 0;
            HttpResponse answer = HttpResponse::empty();
            return disconnectAt == u"release"_s ? std::move(answer).after(300ms) : answer;
        });
        QVERIFY(startController());
        std::optional<QCoro::Task<void>> first;
        if (disconnectAt == u"session"_s) {
            first.emplace(ctrl().connect(amsterdam()));
            QTRY_COMPARE(m_server->count("POST", kPath), 1);
        } else {
            await(ctrl().connect(amsterdam()));
            QCOMPARE(current().phase(), VpnPhase::Connected);
        }
        m_server->clearRequests();
        m_tunnel->calls.clear();
        if (disconnectAt == u"stop"_s)
            m_tunnel->stopTakes = 300ms;
        QList<VpnPhase> phases;
        auto recording = m_container->listen(
            *m_provider, [&](const VpnState&, const VpnState& next) { phases << next.phase(); });

        auto disconnecting = ctrl().disconnect();
        QCOMPARE(current().phase(), VpnPhase::Disconnecting);
        if (disconnectAt == u"release"_s)
            QTRY_COMPARE(m_server->count("DELETE", kPath), 1);
        auto connecting = ctrl().connect(amsterdam());
        await(std::move(connecting), 5s);
        await(std::move(disconnecting), 5s);
        if (first)
            await(std::move(*first), 5s);

        QCOMPARE(current().phase(), VpnPhase::Connected);
        QCOMPARE(locationId(current()), u"de-fra"_s);
        QCOMPARE(*live, 1);
        QStringList order;
        for (const HttpRequest& r : m_server->requests()) {
            if (r.path == kPath)
                order << QString::fromLatin1(r.method);
        }
        QCOMPARE(order.last(), u"POST"_s);
        QVERIFY2(order.lastIndexOf(u"DELETE"_s) < order.lastIndexOf(u"POST"_s),
                 qPrintable(order.join(u' ')));
        QCOMPARE(m_tunnel->calls.count(u"start"_s), 1);
        QVERIFY2(m_tunnel->calls.lastIndexOf(u"stop"_s) < m_tunnel->calls.indexOf(u"start"_s),
                 qPrintable(m_tunnel->calls.join(u' ')));
        // Once the new connect was asked for, the screen never showed the tunnel as gone.
        QVERIFY2(!phases.contains(VpnPhase::Disconnected) && !phases.contains(VpnPhase::Error),
                 qPrintable(QString::number(phases.size())));
        QCOMPARE(phases.last(), VpnPhase::Connected);
    }

    // A disconnect tapped while a connect waits for the disconnect before it calls that connect
    // off: no session is asked for, and the tunnel ends down.
    void disconnectCallsOffAWaitingConnect() {
        answerSession(sessionJson(frankfurt));
        QVERIFY(startController());
        QVERIFY(connectOnce());
        m_tunnel->stopTakes = 200ms;
        auto first = ctrl().disconnect();
        auto connecting = ctrl().connect(amsterdam());
        QCOMPARE(current().phase(), VpnPhase::Connecting);
        auto second = ctrl().disconnect();
        QCOMPARE(current().phase(), VpnPhase::Disconnecting);
        await(std::move(connecting), 5s);
        await(std::move(first), 5s);
        await(std::move(second), 5s);
        QCOMPARE(current().phase(), VpnPhase::Disconnected);
        QCOMPARE(m_server->count("POST", kPath), 0);
        QCOMPARE(m_tunnel->count(u"start"_s), 0);
        // Not waiting any more: the next connect goes out.
        m_tunnel->stopTakes = 0ms;
        await(ctrl().connect(amsterdam()));
        QCOMPARE(current().phase(), VpnPhase::Connected);
    }

    void serviceErrorEscapesWithoutRelease() {
        m_server->route("POST", kPath, [](const HttpRequest&) {
            return HttpResponse::error(503, u"server_full"_s);
        });
        QVERIFY(startController());
        std::optional<ApiException> escaped;
        try {
            await(ctrl().connect(amsterdam()));
        } catch (const ApiException& e) {
            escaped = e;
        }
        QVERIFY(escaped);
        QCOMPARE(escaped->error(), u"server_full"_s);
        QCOMPARE(current().phase(), VpnPhase::Error);
        QCOMPARE(current().error(), std::optional<QString>(u"server_full"_s));
        QCOMPARE(locationId(current()), u"nl-ams"_s);
        QCOMPARE(m_server->count("DELETE", kPath), 0);
        QVERIFY(m_tunnel->calls.isEmpty());
        // Not busy any more: the next connect goes out.
        answerSession(sessionJson());
        await(ctrl().connect(amsterdam()));
        QCOMPARE(current().phase(), VpnPhase::Connected);
    }

    void clearError_data() {
        QTest::addColumn<VpnPhase>("phase");
        QTest::newRow("disconnected") << VpnPhase::Disconnected;
        QTest::newRow("connecting") << VpnPhase::Connecting;
        QTest::newRow("connected") << VpnPhase::Connected;
        QTest::newRow("disconnecting") << VpnPhase::Disconnecting;
        QTest::newRow("error") << VpnPhase::Error;
    }
    void clearError() {
        QFETCH(VpnPhase, phase);
        QVERIFY(startController());
        ctrl().setState(VpnState(phase, amsterdam(), std::nullopt, std::nullopt,
                                 phase == VpnPhase::Error ? std::optional(u"x"_s) : std::nullopt));
        ctrl().clearError();
        if (phase == VpnPhase::Error) {
            QCOMPARE(current().phase(), VpnPhase::Disconnected);
            QVERIFY(!current().location() && !current().error());
        } else {
            QCOMPARE(current().phase(), phase);
            QCOMPARE(locationId(current()), u"nl-ams"_s);
        }
    }

    // --- disconnect ---------------------------------------------------------------------------

    void disconnectEndsDisconnected_data() {
        QTest::addColumn<int>("releaseStatus");
        QTest::newRow("release accepted") << 204;
        QTest::newRow("release refused") << 500;
    }
    void disconnectEndsDisconnected() {
        QFETCH(int, releaseStatus);
        QVERIFY(startController());
        QVERIFY(connectOnce());
        m_server->route("DELETE", kPath, [releaseStatus](const HttpRequest&) {
            return releaseStatus == 204 ? HttpResponse::empty()
                                        : HttpResponse::error(releaseStatus, u"internal"_s);
        });
        QList<VpnState> published;
        auto recording = m_container->listen(
            *m_provider, [&](const VpnState&, const VpnState& next) { published << next; });
        await(ctrl().disconnect());
        QCOMPARE(current().phase(), VpnPhase::Disconnected);
        QVERIFY(!current().location() && !current().config() && !current().since());
        QCOMPARE(m_tunnel->calls, QStringList{u"stop"_s});
        QCOMPARE(m_server->count("DELETE", kPath), 1);
        QVERIFY(published.size() >= 2);
        QCOMPARE(published.first().phase(), VpnPhase::Disconnecting);
        QCOMPARE(locationId(published.first()), u"de-fra"_s);
        QVERIFY(!published.first().config());
    }

    // A stop that did not happen (no tunnel service, or the service refused) leaves the tunnel
    // up: its session stays and the state says why, instead of "disconnected". A failed stop
    // whose tunnel is gone all the same is an ordinary disconnect.
    void disconnectThatCannotStop_data() {
        QTest::addColumn<QString>("stopCode");
        QTest::addColumn<QString>("stageAfter"); // empty: the query fails like the stop
        QTest::addColumn<VpnPhase>("phase");
        QTest::addColumn<QString>("error");
        QTest::newRow("no tunnel service")
            << u"service_unavailable"_s << QString() << VpnPhase::Error << u"service_unavailable"_s;
        QTest::newRow("stop refused, tunnel up")
            << u"permission_denied"_s << u"connected"_s << VpnPhase::Connected << QString();
        QTest::newRow("stop refused, tunnel handshaking")
            << u"permission_denied"_s << u"reconnect"_s << VpnPhase::Connecting << QString();
        QTest::newRow("stop refused, no stage either")
            << u"permission_denied"_s << QString() << VpnPhase::Error << u"vpn_permission_denied"_s;
        QTest::newRow("stop failed, tunnel gone anyway")
            << u"tunnel_stop_failed"_s << u"disconnected"_s << VpnPhase::Disconnected << QString();
    }
    void disconnectThatCannotStop() {
        QFETCH(QString, stopCode);
        QFETCH(QString, stageAfter);
        QFETCH(VpnPhase, phase);
        QFETCH(QString, error);
        QVERIFY(startController());
        QVERIFY(connectOnce());
        m_tunnel->stopFailure = std::pair{stopCode, u"what the service said"_s};
        if (stageAfter.isEmpty())
            m_tunnel->queryFailure = std::pair{stopCode, u"what the service said"_s};
        else
            m_tunnel->queryAnswer = stageAfter;
        const VpnState before = current();
        await(ctrl().disconnect());
        QCOMPARE(current().phase(), phase);
        if (phase == VpnPhase::Disconnected) {
            QCOMPARE(m_server->count("DELETE", kPath), 1);
            return;
        }
        QCOMPARE(current().error(), error.isEmpty() ? std::nullopt : std::optional<QString>(error));
        QCOMPARE(locationId(current()), u"de-fra"_s);
        if (phase == VpnPhase::Connected) {
            QCOMPARE(current().config()->assignedIp(), before.config()->assignedIp());
            QCOMPARE(current().since(), before.since());
        }
        QCOMPARE(m_server->count("DELETE", kPath), 0);
    }

    // Without a tunnel service nothing is known of the tunnel: the reconciliation says so, and
    // the service's first word again settles it.
    void reconciliationWithoutTheService() {
        m_tunnel->queryFailure = std::pair{u"service_unavailable"_s, u"not running"_s};
        m_container = std::make_unique<state::Container>();
        QCOMPARE(current().phase(), VpnPhase::Disconnected);
        QTRY_COMPARE(current().phase(), VpnPhase::Error);
        QCOMPARE(current().error(), std::optional<QString>(u"service_unavailable"_s));
        m_tunnel->queryFailure.reset();
        Q_EMIT m_tunnel->stageChanged(u"disconnected"_s);
        QTRY_COMPARE(current().phase(), VpnPhase::Disconnected);
        QVERIFY(!current().error());
    }

    void disconnectReclaimsAnAddressLeftBehind_data() {
        QTest::addColumn<int>("holdFor");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<int>("listings");
        QTest::newRow("held through every check")
            << -1 << QStringList{u"stop"_s, u"start"_s, u"stop"_s} << 4;
        QTest::newRow("gone at the third check") << 2 << QStringList{u"stop"_s} << 3;
    }
    void disconnectReclaimsAnAddressLeftBehind() {
        QFETCH(int, holdFor);
        QFETCH(QStringList, calls);
        QFETCH(int, listings);
        QVERIFY(startController());
        QVERIFY(connectOnce());
        m_addresses = {QHostAddress(u"192.168.1.20"_s), QHostAddress(u"10.64.0.7"_s)};
        m_holdFor = holdFor;
        await(ctrl().disconnect());
        QCOMPARE(m_tunnel->calls, calls);
        QCOMPARE(m_listings, listings);
        if (calls.size() > 1)
            QCOMPARE(m_tunnel->startTexts.last(), m_tunnel->startTexts.first());
        QCOMPARE(current().phase(), VpnPhase::Disconnected);
        QCOMPARE(m_server->count("DELETE", kPath), 1);
    }

    // --- stage events -------------------------------------------------------------------------

    void stageEvents_data() {
        QTest::addColumn<bool>("busy");
        QTest::addColumn<VpnPhase>("before");
        QTest::addColumn<QString>("stage");
        QTest::addColumn<VpnPhase>("after");
        using P = VpnPhase;
        QTest::newRow("connected while idle")
            << false << P::Disconnected << u"connected"_s << P::Connected;
        QTest::newRow("connected while connected")
            << false << P::Connected << u"connected"_s << P::Connected;
        QTest::newRow("connected while busy")
            << true << P::Connecting << u"connected"_s << P::Connecting;
        QTest::newRow("disconnected while busy")
            << true << P::Connecting << u"disconnected"_s << P::Connecting;
        QTest::newRow("exiting while busy")
            << true << P::Connecting << u"exiting"_s << P::Disconnecting;
        QTest::newRow("disconnected after an error")
            << false << P::Error << u"disconnected"_s << P::Error;
        QTest::newRow("disconnected while connected")
            << false << P::Connected << u"disconnected"_s << P::Disconnected;
        QTest::newRow("denied while connected")
            << false << P::Connected << u"denied"_s << P::Disconnected;
        QTest::newRow("reconnect while disconnecting")
            << false << P::Disconnecting << u"reconnect"_s << P::Disconnecting;
        QTest::newRow("reconnect while connected")
            << false << P::Connected << u"reconnect"_s << P::Connecting;
    }
    void stageEvents() {
        QFETCH(bool, busy);
        QFETCH(VpnPhase, before);
        QFETCH(QString, stage);
        QFETCH(VpnPhase, after);
        m_server->route("POST", kPath, [](const HttpRequest&) {
            return HttpResponse::json(200, sessionJson()).after(300ms);
        });
        QVERIFY(startController());
        const QDateTime earlier(QDate(2026, 1, 2), QTime(3, 4, 5));
        std::optional<QCoro::Task<void>> running;
        if (busy) {
            running.emplace(ctrl().connect(amsterdam()));
            QTRY_COMPARE(m_server->count("POST", kPath), 1);
        } else {
            ctrl().setState(VpnState(
                before, amsterdam(), std::nullopt,
                before == VpnPhase::Connected ? std::optional(earlier) : std::nullopt,
                before == VpnPhase::Error ? std::optional(u"tunnel_timeout"_s) : std::nullopt));
        }
        Q_EMIT m_tunnel->stageChanged(stage);
        const VpnState s = current();
        QCOMPARE(s.phase(), after);
        if (after == VpnPhase::Error)
            QCOMPARE(s.error(), std::optional<QString>(u"tunnel_timeout"_s));
        if (after == VpnPhase::Connected) {
            QVERIFY(s.since());
            QCOMPARE(*s.since() == earlier, before == VpnPhase::Connected);
            QCOMPARE(locationId(s), u"nl-ams"_s);
        }
        if (running)
            await(std::move(*running));
    }

    // --- reconciliation -----------------------------------------------------------------------

    void startUpReconciliation_data() {
        QTest::addColumn<QString>("stage");
        QTest::addColumn<QJsonObject>("session"); // empty: the service has none
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<bool>("storedLast");
        QTest::addColumn<bool>("adopted");
        QTest::addColumn<QString>("location");
        QTest::addColumn<QDateTime>("since"); // invalid: about now
        QTest::addColumn<int>("listings");

        const QString at = u"2026-03-01T10:00:00Z"_s;
        const QDateTime atTime = QDateTime::fromString(at, Qt::ISODate);
        QJsonObject named = sessionJson(frankfurt);
        named.insert(u"connectedAt"_s, at);
        QJsonObject unnamed = sessionJson({{u"connectedAt"_s, at}});
        const auto withAddress = [](const QJsonValue& address) {
            return sessionJson({{u"assignedIp"_s, address}});
        };
        const QStringList onInterface{u"192.168.1.20"_s, u"10.64.0.7"_s};

        QTest::newRow("platform up, service names the location")
            << u"connected"_s << named << QStringList() << true << true << u"de-fra"_s << atTime
            << 0;
        QTest::newRow("platform up, stored last location")
            << u"connected"_s << unnamed << QStringList() << true << true << u"stored-1"_s << atTime
            << 0;
        QTest::newRow("platform up, no location anywhere")
            << u"connected"_s << unnamed << QStringList() << false << true << QString() << atTime
            << 0;
        QTest::newRow("platform up, connectedAt not a date")
            << u"connected"_s << sessionJson({{u"connectedAt"_s, u"yesterday"_s}}) << QStringList()
            << false << true << QString() << QDateTime() << 0;
        QTest::newRow("platform up, service has no session")
            << u"connected"_s << QJsonObject() << QStringList() << true << true << u"stored-1"_s
            << QDateTime() << 0;
        QTest::newRow("platform down, address on an interface")
            << u"disconnected"_s << named << onInterface << false << true << u"de-fra"_s << atTime
            << 1;
        QTest::newRow("address with /32")
            << u"disconnected"_s << withAddress(u"10.64.0.7/32"_s) << onInterface << false << true
            << QString() << QDateTime() << 1;
        QTest::newRow("address padded with spaces")
            << u"noConnection"_s << withAddress(u" 10.64.0.7 /32"_s) << onInterface << false << true
            << QString() << QDateTime() << 1;
        QTest::newRow("address only on loopback")
            << u"disconnected"_s << withAddress(u"127.0.0.1"_s) << QStringList{u"127.0.0.1"_s}
            << false << false << QString() << QDateTime() << 1;
        QTest::newRow("address link-local")
            << u"disconnected"_s << withAddress(u"169.254.7.7"_s) << QStringList{u"169.254.7.7"_s}
            << false << false << QString() << QDateTime() << 1;
        QTest::newRow("address not on any interface")
            << u"disconnected"_s << named << QStringList{u"192.168.1.20"_s} << false << false
            << QString() << QDateTime() << 1;
        QTest::newRow("whitespace-only address")
            << u"disconnected"_s << withAddress(u"   /32"_s) << onInterface << false << false
            << QString() << QDateTime() << 0;
        QTest::newRow("address not text") << u"disconnected"_s << withAddress(7) << onInterface
                                          << false << false << QString() << QDateTime() << 0;
        QTest::newRow("tunnel down, no session")
            << u"disconnected"_s << QJsonObject() << onInterface << true << false << QString()
            << QDateTime() << 0;
    }
    void startUpReconciliation() {
        QFETCH(QString, stage);
        QFETCH(QJsonObject, session);
        QFETCH(QStringList, addresses);
        QFETCH(bool, storedLast);
        QFETCH(bool, adopted);
        QFETCH(QString, location);
        QFETCH(QDateTime, since);
        QFETCH(int, listings);
        m_tunnel->queryAnswer = stage;
        if (!session.isEmpty()) {
            m_server->route("GET", kPath, [session](const HttpRequest&) {
                return HttpResponse::json(200, session);
            });
        }
        for (const QString& a : addresses)
            m_addresses << QHostAddress(a);
        if (storedLast)
            await(SecureStore::instance().setLastLocation(
                VpnLocation(u"stored-1"_s, u"SE"_s, u"Sweden"_s, u"Stockholm"_s).toJson()));

        int changes = 0;
        QVERIFY(startController([&](const VpnState&, const VpnState&) { ++changes; }));
        if (adopted)
            QTRY_COMPARE(changes, 1);
        if (listings > 0)
            QTRY_COMPARE(m_listings, listings);
        QCOMPARE(detachedTasksRunning(), std::size_t(0)); // the reconciliation is over
        const VpnState s = current();
        QCOMPARE(changes, adopted ? 1 : 0);
        QCOMPARE(s.phase(), adopted ? VpnPhase::Connected : VpnPhase::Disconnected);
        QCOMPARE(m_listings, listings);
        if (!adopted)
            return;
        QCOMPARE(locationId(s), location);
        QCOMPARE(s.config().has_value(), !session.isEmpty());
        QVERIFY(!s.error());
        QVERIFY(s.since());
        if (since.isValid())
            QCOMPARE(*s.since(), since);
        else
            QVERIFY(qAbs(s.since()->secsTo(QDateTime::currentDateTime())) < 10);
    }

    void resumeReconciliation_data() {
        QTest::addColumn<QString>("stage");
        QTest::addColumn<bool>("sessionPresent");
        QTest::addColumn<VpnPhase>("phase");
        QTest::addColumn<int>("fetches");
        QTest::newRow("tunnel gone") << u"disconnected"_s << false << VpnPhase::Disconnected << 1;
        QTest::newRow("session kept, address gone")
            << u"disconnected"_s << true << VpnPhase::Disconnected << 1;
        QTest::newRow("tunnel still up") << u"connected"_s << true << VpnPhase::Connected << 0;
    }
    void resumeReconciliation() {
        QFETCH(QString, stage);
        QFETCH(bool, sessionPresent);
        QFETCH(VpnPhase, phase);
        QFETCH(int, fetches);
        QVERIFY(startController());
        QVERIFY(connectOnce());
        const QDateTime since = *current().since();
        m_tunnel->queryAnswer = stage;
        if (sessionPresent) {
            m_server->route("GET", kPath, [](const HttpRequest&) {
                return HttpResponse::json(200, sessionJson());
            });
        }
        await(ctrl().syncWithPlatform());
        QCOMPARE(current().phase(), phase);
        QCOMPARE(m_server->count("GET", kPath), fetches);
        if (phase == VpnPhase::Connected)
            QCOMPARE(*current().since(), since);
    }

    // What a reconciliation read before a disconnect finished is stale once it has.
    void reconciliationAfterAFinishedDisconnectPublishesNothing() {
        QVERIFY(startController());
        m_tunnel->queryAnswer = u"connected"_s;
        m_server->route("GET", kPath, [](const HttpRequest&) {
            return HttpResponse::json(200, sessionJson()).after(200ms);
        });
        QList<VpnPhase> phases;
        auto recording = m_container->listen(
            *m_provider, [&](const VpnState&, const VpnState& next) { phases << next.phase(); });
        auto reconciling = ctrl().syncWithPlatform();
        QTRY_COMPARE(m_server->count("GET", kPath), 1);
        await(ctrl().disconnect());
        await(std::move(reconciling));
        QCOMPARE(phases, (QList<VpnPhase>{VpnPhase::Disconnecting, VpnPhase::Disconnected}));
    }

    // A tunnel whose component says it is still shaking hands is adopted as connecting, and only
    // its connected stage makes it connected; gone again, it is dropped.
    void adoptsAHandshakingTunnelAsConnecting_data() {
        QTest::addColumn<QString>("stage");
        QTest::newRow("connecting") << u"connecting"_s;
        QTest::newRow("reconnect") << u"reconnect"_s;
    }
    void adoptsAHandshakingTunnelAsConnecting() {
        QFETCH(QString, stage);
        m_tunnel->queryAnswer = stage;
        m_server->route("GET", kPath, [](const HttpRequest&) {
            return HttpResponse::json(200, sessionJson(frankfurt));
        });
        m_addresses = {QHostAddress(u"10.64.0.7"_s)};
        int changes = 0;
        QVERIFY(startController([&](const VpnState&, const VpnState&) { ++changes; }));
        QTRY_COMPARE(changes, 1);
        QCOMPARE(current().phase(), VpnPhase::Connecting);
        QCOMPARE(locationId(current()), u"de-fra"_s);
        QVERIFY(!current().since());

        // Asked again while still handshaking: nothing changes.
        await(ctrl().syncWithPlatform());
        QCOMPARE(changes, 1);

        Q_EMIT m_tunnel->stageChanged(u"connected"_s);
        QCOMPARE(current().phase(), VpnPhase::Connected);
        QVERIFY(current().since());
        QCOMPARE(locationId(current()), u"de-fra"_s);

        // Once the tunnel and its address are gone, reconciliation drops it.
        Q_EMIT m_tunnel->stageChanged(stage);
        QCOMPARE(current().phase(), VpnPhase::Connecting);
        m_tunnel->queryAnswer = u"disconnected"_s;
        m_addresses.clear();
        await(ctrl().syncWithPlatform());
        QCOMPARE(current().phase(), VpnPhase::Disconnected);
    }

    void reconciliationLeavesARunningConnectAlone() {
        m_server->route("POST", kPath, [](const HttpRequest&) {
            return HttpResponse::json(200, sessionJson()).after(500ms);
        });
        QVERIFY(startController());
        QList<VpnPhase> phases;
        auto recording = m_container->listen(
            *m_provider, [&](const VpnState&, const VpnState& next) { phases << next.phase(); });

        // Asked while a connect runs: nothing happens.
        auto connecting = ctrl().connect(amsterdam());
        QTRY_COMPARE(m_server->count("POST", kPath), 1);
        await(ctrl().syncWithPlatform());
        QCOMPARE(m_server->count("GET", kPath), 0);
        await(std::move(connecting));
        QCOMPARE(phases, (QList<VpnPhase>{VpnPhase::Connecting, VpnPhase::Connected}));

        // Started before a connect that begins while it waits for the service: it must not
        // declare the tunnel up under the running connect.
        await(ctrl().disconnect());
        phases.clear();
        m_tunnel->queryAnswer = u"connected"_s;
        m_server->route("GET", kPath, [](const HttpRequest&) {
            return HttpResponse::json(200, sessionJson()).after(150ms);
        });
        auto reconciling = ctrl().syncWithPlatform();
        QTRY_COMPARE(m_server->count("GET", kPath), 1);
        auto second = ctrl().connect(amsterdam());
        await(std::move(reconciling));
        QCOMPARE(phases, QList<VpnPhase>{VpnPhase::Connecting});
        await(std::move(second));
        QCOMPARE(phases, (QList<VpnPhase>{VpnPhase::Connecting, VpnPhase::Connected}));
    }
};

QTEST_GUILESS_MAIN(TestVpnController)
#include "tst_vpn_controller.moc"

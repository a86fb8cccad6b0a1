#include "app/router/router.h"
#include "app/router/router_provider.h"
#include "app/strings/strings.h"
#include "core/auth/auth_controller.h"
#include "core/storage/preferences.h"
#include "core/storage/secure_store.h"
#include "core/vpn/vpn_controller.h"
#include "features/settings/settings_screen_state.h"
#include "features/settings/version_label.h"
#include "state/container.h"

#include "support/await.h"
#include "support/client_test.h"
#include "support/fake_package_info.h"
#include "support/fake_secure_storage.h"
#include "support/fake_tunnel.h"
#include "support/fake_url_launcher.h"
#include "support/https_test_server.h"
#include "support/sign_in_session.h"

#include "tolvane/platform/registry.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tolvane;
using namespace tolvane::test;

namespace {

const QString kSession = u"/v1/vpn/session"_s;

QJsonObject sessionConfig() {
    return QJsonObject{{u"endpointHost"_s, u"127.0.0.1"_s},
                       {u"serverPublicKey"_s, u"c2VydmVyLXB1YmxpYy1rZXktMzItYnl0ZXMtbG9uZyE="_s},
                       {u"assignedIp"_s, u"10.66.0.2"_s},
                       {u"locationId"_s, u"nl-ams"_s},
                       {u"city"_s, u"Amsterdam"_s}};
}

} // namespace

Q_DECLARE_METATYPE(tolvane::test::HttpResponse)

// The settings screen's steps against an HTTPS service on loopback, with a tunnel component and
// package information that run nothing.
class TestSettings : public ClientTest {
    Q_OBJECT

    QStringList m_events; // tunnel calls and requests, in the order they happened
    FakeTunnel* m_tunnel = nullptr;

    // Signs in with a code answered by `session`, then opens the settings from home.
    void signIn(const QJsonObject& session) {
        m_server->route("POST", u"/v1/auth/otp/verify"_s,
                        [session](const HttpRequest&) { return HttpResponse::json(200, session); });
        await(auth().verifyOtp(u"a@example.com"_s, u"123456"_s));
        router().navigate(u"/home"_s);
        router().push(u"/settings"_s);
        QCOMPARE(router().location(), u"/settings"_s);
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(setUpService());
        connect(m_server, &HttpsTestServer::requestReceived, this, [this](const HttpRequest& r) {
            m_events << QString::fromLatin1(r.method) + u' ' + r.path;
        });
    }

    void init() {
        FakeSecureStorage::install();
        FakePackageInfo::install();
        auto tunnel = std::make_unique<FakeTunnel>();
        tunnel->log = &m_events;
        m_tunnel = tunnel.get();
        platform::PluginRegistry::global().add(
            QString::fromLatin1(platform::facility::wireguardTunnel), std::move(tunnel));
        openPreferences()->clear();
        await(SecureStore::instance().setOnboardingDone());
        await(SecureStore::instance().setPrivacyNoticeAccepted());
        m_server->clearRoutes();
        for (const char* method : {"POST", "DELETE"}) {
            m_server->route(method, u"/v1/auth/logout"_s,
                            [](const HttpRequest&) { return HttpResponse::empty(); });
            m_server->route(method, kSession,
                            [](const HttpRequest&) { return HttpResponse::empty(); });
        }
        QVERIFY(startSignedOut());
        m_events.clear();
    }

    void cleanup() { stopClient(); }

    // --- account --------------------------------------------------------------------------------

    void accountValues_data() {
        QTest::addColumn<QJsonObject>("session");
        QTest::addColumn<bool>("guest");
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("optIn");
        QJsonObject optedIn = signInSession(u"u2"_s, false, u"b@example.com"_s);
        QJsonObject user = optedIn.value(u"user"_s).toObject();
        user.insert(u"marketingOptIn"_s, true);
        optedIn.insert(u"user"_s, user);
        QTest::newRow("guest") << signInSession(u"g1"_s, true) << true << QString() << false;
        QTest::newRow("member") << signInSession(u"u1"_s, false, u"a@example.com"_s) << false
                                << u"a@example.com"_s << false;
        QTest::newRow("member without address")
            << signInSession(u"u1"_s, false) << false << QString() << false;
        QTest::newRow("member who opted in") << optedIn << false << u"b@example.com"_s << true;
    }
    void accountValues() {
        QFETCH(QJsonObject, session);
        QFETCH(bool, guest);
        QFETCH(QString, email);
        QFETCH(bool, optIn);

        signIn(session);
        SettingsScreenState screen(*m_container);
        QCOMPARE(screen.guest(), guest);
        QCOMPARE(screen.email(), email);
        QCOMPARE(screen.marketingOptIn(), optIn);
    }

    // The switch shows the stored opt-in: it moves when the service accepted, and a refusal
    // leaves it where it was and says so.
    void marketingOptIn_data() {
        QTest::addColumn<HttpResponse>("answer");
        QTest::addColumn<bool>("stored");
        QTest::newRow("accepted") << HttpResponse::json(200, QJsonObject{}) << true;
        QTest::newRow("refused") << HttpResponse::error(500, u"internal_error"_s) << false;
    }
    void marketingOptIn() {
        QFETCH(HttpResponse, answer);
        QFETCH(bool, stored);

        signIn(signInSession(u"u1"_s, false, u"a@example.com"_s));
        m_server->route("PUT", u"/v1/me/notifications"_s,
                        [answer](const HttpRequest&) { return answer; });
        SettingsScreenState screen(*m_container);
        QSignalSpy messages(&screen, &SettingsScreenState::message);
        await(screen.storeMarketingOptIn(true));
        QCOMPARE(screen.marketingOptIn(), stored);
        QCOMPARE(messages.size(), stored ? 0 : 1);
        if (!stored)
            QCOMPARE(messages.first().first().toString(), Str::genericError());
        const QList<HttpRequest> puts = m_server->requestsTo("PUT", u"/v1/me/notifications"_s);
        QCOMPARE(puts.size(), 1);
        QCOMPARE(puts.first().json(), (QJsonObject{{u"marketingOptIn"_s, true}}));
    }

    // Both account actions end the tunnel before the request that ends the account's session.
    void accountActionsStopTheTunnelFirst_data() {
        QTest::addColumn<bool>("deleting");
        QTest::addColumn<QString>("request");
        QTest::newRow("sign out") << false << u"POST /v1/auth/logout"_s;
        QTest::newRow("delete") << true << u"DELETE /v1/me"_s;
    }
    void accountActionsStopTheTunnelFirst() {
        QFETCH(bool, deleting);
        QFETCH(QString, request);

        signIn(signInSession(u"u1"_s, false, u"a@example.com"_s));
        m_server->route("DELETE", u"/v1/me"_s,
                        [](const HttpRequest&) { return HttpResponse::empty(); });
        m_server->route("GET", kSession, [](const HttpRequest&) {
            return HttpResponse::json(200, sessionConfig());
        });
        // The tunnel runs and the controller adopted it.
        m_tunnel->queryAnswer = u"connected"_s;
        QTRY_COMPARE(m_container->read(vpnControllerProvider).phase(), VpnPhase::Connected);
        m_events.clear();

        SettingsScreenState screen(*m_container);
        QSignalSpy messages(&screen, &SettingsScreenState::message);
        await(deleting ? screen.disconnectAndDeleteAccount() : screen.disconnectAndSignOut());
        const qsizetype stop = m_events.indexOf(u"stop"_s);
        const qsizetype end = m_events.indexOf(request);
        QVERIFY2(stop >= 0 && end > stop, qPrintable(m_events.join(u", "_s)));
        QVERIFY(std::holds_alternative<AuthLoggedOut>(m_container->read(authControllerProvider)));
        QCOMPARE(m_container->read(vpnControllerProvider).phase(), VpnPhase::Disconnected);
        QCOMPARE(messages.size(), 0);
        QCOMPARE(router().location(), u"/auth"_s);
    }

    // A refused deletion keeps the account and the screen, and says so.
    void deletionRefused() {
        signIn(signInSession(u"u1"_s, false, u"a@example.com"_s));
        m_server->route("DELETE", u"/v1/me"_s, [](const HttpRequest&) {
            return HttpResponse::error(500, u"internal_error"_s);
        });
        SettingsScreenState screen(*m_container);
        QSignalSpy messages(&screen, &SettingsScreenState::message);
        await(screen.disconnectAndDeleteAccount());
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.first().first().toString(), Str::genericError());
        QVERIFY(loggedIn(m_container->read(authControllerProvider)));
        QCOMPARE(router().location(), u"/settings"_s);
        QCOMPARE(await(SecureStore::instance().accessToken()), std::optional(u"access-u1"_s));
    }

    // --- version --------------------------------------------------------------------------------

    void versionLabel_data() {
        QTest::addColumn<bool>("facility");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("build");
        QTest::addColumn<QString>("label");
        QTest::newRow("version and build")
            << true << false << u"1.0.3"_s << u"2"_s << u"1.0.3 (2)"_s;
        QTest::newRow("no build number") << true << false << u"1.0.3"_s << QString() << u"1.0.3"_s;
        QTest::newRow("no version") << true << false << QString() << u"2"_s << u"1.0.0"_s;
        QTest::newRow("read fails") << true << true << u"1.0.3"_s << u"2"_s << u"1.0.0"_s;
        QTest::newRow("no facility") << false << false << QString() << QString() << u"1.0.0"_s;
    }
    void versionLabel() {
        QFETCH(bool, facility);
        QFETCH(bool, fails);
        QFETCH(QString, version);
        QFETCH(QString, build);
        QFETCH(QString, label);

        if (facility) {
            FakePackageInfo* info = FakePackageInfo::install();
            info->fails = fails;
            info->answer = {version, build};
        } else {
            platform::PluginRegistry::global().add(
                QString::fromLatin1(platform::facility::packageInfo), nullptr);
        }
        SettingsScreenState screen(*m_container);
        QTRY_COMPARE(screen.version(), label);
    }

    // Empty until the platform answers, then the same label everywhere from one read.
    void versionReadOnce() {
        FakePackageInfo* info = FakePackageInfo::install();
        info->hold();
        SettingsScreenState first(*m_container);
        SettingsScreenState second(*m_container);
        QSignalSpy changed(&first, &SettingsScreenState::changed);
        QCoreApplication::processEvents();
        QCOMPARE(first.version(), QString());
        QCOMPARE(second.version(), QString());

        info->release();
        QTRY_COMPARE(first.version(), u"1.0.3 (2)"_s);
        QCOMPARE(second.version(), u"1.0.3 (2)"_s);
        QVERIFY(!changed.isEmpty());
        SettingsScreenState later(*m_container);
        QCOMPARE(later.version(), u"1.0.3 (2)"_s);
        QCOMPARE(info->reads, 1);
    }

    // --- navigation and web pages ---------------------------------------------------------------

    void rowsLeadTo() {
        signIn(signInSession(u"g1"_s, true));
        qputenv("TOLVANE_WEB_ORIGIN", "https://tolvane.example/site");
        const auto unset = qScopeGuard([] { qunsetenv("TOLVANE_WEB_ORIGIN"); });
        FakeUrlLauncher* launcher = FakeUrlLauncher::install();
        SettingsScreenState screen(*m_container);

        screen.openContact();
        screen.openPrivacyPolicy();
        screen.openTerms();
        QCOMPARE(launcher->opened, (QList<QUrl>{QUrl(u"https://tolvane.example/site/contact"_s),
                                                QUrl(u"https://tolvane.example/site/privacy"_s),
                                                QUrl(u"https://tolvane.example/site/terms"_s)}));

        screen.openDataWeCollect();
        QCOMPARE(router().location(), u"/settings/privacy-notice"_s);
        router().pop();
        screen.signIn(); // a guest attaches an address from here
        QCOMPARE(router().locations(), (QStringList{u"/home"_s, u"/settings"_s, u"/auth"_s}));
        router().pop();
        screen.manageDevices();
        QCOMPARE(router().location(), u"/settings/devices"_s);
        screen.back();
        QCOMPARE(router().location(), u"/settings"_s);
    }
};

QTEST_MAIN(TestSettings)
#include "tst_settings.moc"

// A whole sign-in and connect with every logging category of ours switched on, failures
// included: the log says what went wrong, but never a token, the private key, the
// configuration text or a one-time code.

#include "core/api/api_exception.h"
#include "core/auth/auth_controller.h"
#include "core/storage/preferences.h"
#include "core/vpn/vpn_controller.h"
#include "core/vpn/wireguard_plugin.h"
#include "state/container.h"
#include "state/detach.h"

#include "support/await.h"
#include "support/fake_secure_storage.h"
#include "support/fake_tunnel.h"
#include "support/local_service.h"

#include "tolvane/platform/registry.h"

#include <QJsonArray>
#include <QLoggingCategory>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tolvane;
using namespace tolvane::test;

namespace {

const QString kEmail = u"reader@example.com"_s;
const QString kCode = u"482913"_s;
const QString kWrongCode = u"173046"_s;
const QString kAccess1 = u"access-Q2hhcmxpZSBCcm93bg-first"_s;
const QString kRefresh1 = u"refresh-TGluZGEgVmFuIFBlbHQ-first"_s;
const QString kAccess2 = u"access-U2FsbHkgQnJvd24-second"_s;
const QString kRefresh2 = u"refresh-U2Nocm9lZGVy-second"_s;
const QString kPath = u"/v1/vpn/session"_s;

QStringList g_log;

void capture(QtMsgType, const QMessageLogContext& context, const QString& message) {
    g_log << QString::fromUtf8(context.category ? context.category : "default") + u": "_s + message;
}

QJsonObject session(const QString& access, const QString& refresh) {
    return QJsonObject{{u"accessToken"_s, access},
                       {u"refreshToken"_s, refresh},
                       {u"user"_s, QJsonObject{{u"id"_s, u"u1"_s}, {u"email"_s, kEmail}}},
                       {u"device"_s, QJsonObject{{u"id"_s, u"dev-1"_s}}}};
}

QJsonObject tunnelSession() {
    return QJsonObject{{u"endpointHost"_s, u"vpn1.example.net"_s},
                       {u"serverPublicKey"_s, QString::fromLatin1(QByteArray(32, 'k').toBase64())},
                       {u"assignedIp"_s, u"10.64.0.7"_s},
                       {u"dns"_s, QJsonArray{u"10.64.0.1"_s}},
                       {u"locationId"_s, u"nl-ams"_s}};
}

} // namespace

class TestLogSecrecy : public QObject {
    Q_OBJECT

    LocalService m_service;
    FakeSecureStorage* m_storage = nullptr;
    FakeTunnel* m_tunnel = nullptr;
    std::unique_ptr<platform::PluginRegistry> m_registry;
    std::unique_ptr<WireGuardPlugin> m_plugin;
    std::unique_ptr<state::NotifierProvider<VpnController>> m_vpn;

    void routeService() {
        HttpsTestServer& server = m_service.server();
        server.route("POST", u"/v1/auth/otp/request"_s,
                     [](const HttpRequest&) { return HttpResponse::empty(); });
        server.route("POST", u"/v1/auth/otp/verify"_s, [](const HttpRequest& r) {
            if (r.json().value(u"code"_s).toString() != kCode)
                return HttpResponse::error(401, u"invalid_code"_s);
            return HttpResponse::json(200, session(kAccess1, kRefresh1));
        });
        // The first token is refused once, so that it is refreshed; the second refresh fails.
        int refreshes = 0;
        server.route("POST", u"/v1/auth/refresh"_s, [refreshes](const HttpRequest&) mutable {
            if (++refreshes > 1)
                return HttpResponse::error(401, u"unauthorized"_s);
            return HttpResponse::json(
                200, QJsonObject{{u"accessToken"_s, kAccess2}, {u"refreshToken"_s, kRefresh2}});
        });
        server.route("POST", kPath, [](const HttpRequest& r) {
            if (r.header("Authorization") != "Bearer " + kAccess2.toLatin1())
                return HttpResponse::error(401, u"unauthorized"_s);
            return HttpResponse::json(200, tunnelSession());
        });
        server.route("DELETE", kPath, [](const HttpRequest&) { return HttpResponse::empty(); });
        server.route("GET", kPath,
                     [](const HttpRequest&) { return HttpResponse::error(404, u"no_session"_s); });
        server.route("GET", u"/v1/me"_s, [](const HttpRequest&) {
            return HttpResponse::error(401, u"unauthorized"_s);
        });
    }

    VpnController::Options vpnOptions() {
        VpnController::Options o;
        o.connectWait = 400ms;
        o.connectPoll = 40ms;
        o.trafficWait = 250ms;
        o.addressRecheck = 10ms;
        o.trafficProbe = [](QString, quint16) -> QCoro::Task<std::optional<int>> { co_return 12; };
        o.plugin = m_plugin.get();
        o.listAddresses = [] { return QList<QHostAddress>{}; };
        o.permission = []() -> QCoro::Task<bool> { co_return true; };
        return o;
    }

    // Signs in (a wrong code first), fails to connect once, connects, disconnects; then a second
    // start finds its stored session refused and its refresh refused too.
    void runScenario() {
        {
            state::Container c;
            AuthController& auth = c.notifier(authControllerProvider);
            QTRY_VERIFY(std::holds_alternative<AuthLoggedOut>(c.read(authControllerProvider)));
            await(auth.requestOtp(kEmail));
            QVERIFY_THROWS_EXCEPTION(ApiException, await(auth.verifyOtp(kEmail, kWrongCode)));
            await(auth.verifyOtp(kEmail, kCode));
            QVERIFY(loggedIn(c.read(authControllerProvider)));

            VpnController& vpn = c.notifier(*m_vpn);
            m_tunnel->startFailure = std::pair{u"start_failed"_s, u"the service refused it"_s};
            await(vpn.connect(std::nullopt));
            QCOMPARE(c.read(*m_vpn).phase(), VpnPhase::Error);
            m_tunnel->startFailure.reset();
            await(vpn.connect(std::nullopt));
            QCOMPARE(c.read(*m_vpn).phase(), VpnPhase::Connected);
            await(vpn.disconnect());
            QTRY_COMPARE(detachedTasksRunning(), std::size_t(0));
        }
        state::Container restarted;
        restarted.read(authControllerProvider);
        QTRY_VERIFY(std::holds_alternative<AuthLoggedOut>(restarted.read(authControllerProvider)));
        QTRY_COMPARE(detachedTasksRunning(), std::size_t(0));
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_service.setUp());
        m_storage = FakeSecureStorage::install();
        openPreferences()->clear();
        routeService();
        m_registry = std::make_unique<platform::PluginRegistry>();
        auto tunnel = std::make_unique<FakeTunnel>();
        m_tunnel = tunnel.get();
        m_registry->add(QString::fromLatin1(platform::facility::wireguardTunnel),
                        std::move(tunnel));
        m_plugin = std::make_unique<WireGuardPlugin>(*m_registry);
        m_vpn = std::make_unique<state::NotifierProvider<VpnController>>(
            "secrecyVpnController",
            [this] { return std::make_unique<VpnController>(vpnOptions()); });
    }

    void noSecretReachesTheLog() {
        QLoggingCategory::setFilterRules(u"tolvane.*=true"_s);
        const QtMessageHandler previous = qInstallMessageHandler(capture);
        runScenario();
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
        if (QTest::currentTestFailed())
            return;

        const QString privateKey = m_storage->entries.value(u"wgPrivateKey"_s);
        QVERIFY(!privateKey.isEmpty());
        QCOMPARE(m_tunnel->startTexts.size(), 2);
        QStringList secrets{kAccess1, kRefresh1,  kAccess2,  kRefresh2,
                            kCode,    kWrongCode, privateKey};
        secrets << m_tunnel->startTexts;
        // The failures were logged: the check below looks at a log that says something.
        const QString log = g_log.join(u'\n');
        QVERIFY2(log.contains(u"tolvane."_s), qPrintable(log));
        for (const QString& secret : std::as_const(secrets))
            QVERIFY2(!log.contains(secret), qPrintable(u"logged: "_s + secret));
        // Nor a telling piece of one: the key without its padding, a configuration line.
        QVERIFY(!log.contains(privateKey.left(40)));
        QVERIFY(!log.contains(u"PrivateKey ="_s));
    }
};

QTEST_GUILESS_MAIN(TestLogSecrecy)
#include "tst_log_secrecy.moc"

#include "core/api/api_client.h"
#include "core/auth/auth_controller.h"
#include "core/storage/secure_store.h"

#include "support/await.h"
#include "support/fake_package_info.h"
#include "support/fake_secure_storage.h"
#include "support/https_test_server.h"
#include "support/local_service.h"

#include <QJsonArray>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tolvane;
using namespace tolvane::test;

namespace {

QJsonObject userJson(const QString& id, bool guest = false, const QString& email = {}) {
    QJsonObject user{{u"id"_s, id}, {u"isGuest"_s, guest}};
    if (!email.isEmpty())
        user.insert(u"email"_s, email);
    return user;
}

QJsonObject sessionJson(const QString& access, const QString& refresh, const QJsonObject& user,
                        QJsonValue device = QJsonObject{{u"id"_s, u"dev-1"_s}},
                        std::optional<bool> limitReached = std::nullopt) {
    QJsonObject s{{u"accessToken"_s, access},
                  {u"refreshToken"_s, refresh},
                  {u"user"_s, user},
                  {u"device"_s, device}};
    if (limitReached)
        s.insert(u"deviceLimitReached"_s, *limitReached);
    return s;
}

const AuthLoggedIn* signedIn(state::Container& c) {
    static AuthState last; // keeps the pointer valid for the caller's assertions
    last = c.read(authControllerProvider);
    return loggedIn(last);
}

bool isLoggedOut(state::Container& c) {
    return std::holds_alternative<AuthLoggedOut>(c.read(authControllerProvider));
}

} // namespace

class TestAuthController : public QObject {
    Q_OBJECT

    LocalService m_service;
    HttpsTestServer* m_server = nullptr;
    FakeSecureStorage* m_storage = nullptr;
    SecureStore& store() { return SecureStore::instance(); }

    // A fresh controller that has finished its start-up.
    std::unique_ptr<state::Container> started() {
        auto c = std::make_unique<state::Container>();
        c->read(authControllerProvider);
        [&] {
            QTRY_VERIFY(!std::holds_alternative<AuthUnknown>(c->read(authControllerProvider)));
        }();
        return c;
    }

    void signInAsGuest(state::Container& c, const QString& access = u"guest-access"_s,
                       const QString& refresh = u"guest-refresh"_s) {
        m_server->route("POST", u"/v1/auth/guest"_s, [=](const HttpRequest&) {
            return HttpResponse::json(200, sessionJson(access, refresh, userJson(u"g1"_s, true)));
        });
        await(c.notifier(authControllerProvider).continueAsGuest());
        m_server->clearRequests();
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_service.setUp());
        m_server = &m_service.server();
    }

    void init() {
        m_storage = FakeSecureStorage::install();
        m_server->clearRoutes();
        m_server->clearRequests();
        qputenv("TOLVANE_API_BASE_URL", m_server->baseUrl().toString().toUtf8());
    }

    void startUpWithoutTokenIsSignedOutWithoutRequest() {
        auto c = std::make_unique<state::Container>();
        QVERIFY(std::holds_alternative<AuthUnknown>(c->read(authControllerProvider)));
        QTRY_VERIFY(isLoggedOut(*c));
        QCOMPARE(m_server->requests().size(), 0);
    }

    void startUpReadsDeviceSlot_data() {
        QTest::addColumn<QJsonObject>("me");
        QTest::addColumn<bool>("registered");
        const QJsonObject user = userJson(u"u1"_s, false, u"a@example.com"_s);
        QTest::newRow("device object")
            << QJsonObject{{u"user"_s, user}, {u"device"_s, QJsonObject{{u"id"_s, u"d"_s}}}}
            << true;
        QTest::newRow("device absent") << QJsonObject{{u"user"_s, user}} << true;
        QTest::newRow("device null")
            << QJsonObject{{u"user"_s, user}, {u"device"_s, QJsonValue::Null}} << false;
    }
    void startUpReadsDeviceSlot() {
        QFETCH(QJsonObject, me);
        QFETCH(bool, registered);
        m_storage->entries = {{u"accessToken"_s, u"a"_s}, {u"refreshToken"_s, u"r"_s}};
        m_server->route("GET", u"/v1/me"_s,
                        [me](const HttpRequest&) { return HttpResponse::json(200, me); });
        auto c = started();
        const AuthLoggedIn* in = signedIn(*c);
        QVERIFY(in);
        QCOMPARE(in->user.id(), u"u1"_s);
        QCOMPARE(in->deviceRegistered, registered);
        QCOMPARE(m_server->requestsTo("GET", u"/v1/me"_s).first().header("Authorization"),
                 "Bearer a");
    }

    void startUpWithoutNetworkKeepsTokens() {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close(); // nothing listens there now: connection refused
        qputenv("TOLVANE_API_BASE_URL", u"https://127.0.0.1:%1"_s.arg(port).toUtf8());
        m_storage->entries = {{u"accessToken"_s, u"a"_s}, {u"refreshToken"_s, u"r"_s}};
        auto c = started();
        QVERIFY(isLoggedOut(*c));
        QCOMPARE(m_storage->entries.value(u"accessToken"_s), u"a"_s);
        QCOMPARE(m_storage->entries.value(u"refreshToken"_s), u"r"_s);
    }

    void startUpWithRejectedTokenAndNoRefreshTokenClearsBoth() {
        m_storage->entries = {{u"accessToken"_s, u"stale"_s}};
        m_server->route("GET", u"/v1/me"_s, [](const HttpRequest&) {
            return HttpResponse::error(401, u"unauthorized"_s);
        });
        auto c = started();
        QVERIFY(isLoggedOut(*c));
        QVERIFY(!m_storage->entries.contains(u"accessToken"_s));
        QVERIFY(!m_storage->entries.contains(u"refreshToken"_s));
        QCOMPARE(m_server->count("POST", u"/v1/auth/refresh"_s), 0);
    }

    void startUpFailureOtherThanServiceEndsSignedOutKeepingValues() {
        // An answer without a valid user: not a service error, but the user must not be left
        // on the splash screen.
        m_storage->entries = {{u"accessToken"_s, u"a"_s}, {u"refreshToken"_s, u"r"_s}};
        m_server->route("GET", u"/v1/me"_s, [](const HttpRequest&) {
            return HttpResponse::json(200, QJsonObject{{u"user"_s, u"not an object"_s}});
        });
        auto c = started();
        QVERIFY(isLoggedOut(*c));
        QCOMPARE(m_storage->entries.value(u"accessToken"_s), u"a"_s);
        QCOMPARE(m_storage->entries.value(u"refreshToken"_s), u"r"_s);
    }

    void requestOtpSetsPendingOnlyOnSuccess() {
        auto c = started();
        m_server->route("POST", u"/v1/auth/otp/request"_s, [](const HttpRequest&) {
            return HttpResponse::error(429, u"rate_limited"_s);
        });
        QVERIFY_THROWS_EXCEPTION(
            ApiException,
            await(c->notifier(authControllerProvider).requestOtp(u"a@example.com"_s)));
        QVERIFY(!c->read(pendingEmailProvider).has_value());

        m_server->route("POST", u"/v1/auth/otp/request"_s,
                        [](const HttpRequest&) { return HttpResponse::json(200, QJsonObject{}); });
        await(c->notifier(authControllerProvider).requestOtp(u"a@example.com"_s));
        QCOMPARE(c->read(pendingEmailProvider), std::optional<QString>(u"a@example.com"_s));
        const HttpRequest sent = m_server->requestsTo("POST", u"/v1/auth/otp/request"_s).last();
        QCOMPARE(sent.json(), (QJsonObject{{u"email"_s, u"a@example.com"_s}}));
        QVERIFY(!sent.hasHeader("Authorization"));
    }

    void verifyWithDeviceLimitReached() {
        auto c = started();
        c->set(pendingEmailProvider, std::optional<QString>(u"a@example.com"_s));
        m_server->route("POST", u"/v1/auth/otp/verify"_s, [](const HttpRequest&) {
            return HttpResponse::json(
                200, sessionJson(u"acc"_s, u"ref"_s, userJson(u"u1"_s), QJsonValue::Null, true));
        });
        await(c->notifier(authControllerProvider).verifyOtp(u"a@example.com"_s, u"123456"_s));
        const AuthLoggedIn* in = signedIn(*c);
        QVERIFY(in);
        QVERIFY(!in->deviceRegistered);
        QCOMPARE(m_storage->entries.value(u"accessToken"_s), u"acc"_s);
        QCOMPARE(m_storage->entries.value(u"refreshToken"_s), u"ref"_s);
        QVERIFY(!c->read(pendingEmailProvider).has_value());

        const QJsonObject body =
            m_server->requestsTo("POST", u"/v1/auth/otp/verify"_s).first().json();
        QCOMPARE(body.value(u"email"_s).toString(), u"a@example.com"_s);
        QCOMPARE(body.value(u"code"_s).toString(), u"123456"_s);
        QCOMPARE(body.value(u"allowDeviceless"_s), QJsonValue(true));
        const QJsonObject device = body.value(u"device"_s).toObject();
        QCOMPARE(device.value(u"platform"_s).toString(), u"linux"_s);
        QVERIFY(!device.value(u"name"_s).toString().isEmpty());
        QVERIFY(!device.contains(u"deviceId"_s)); // none stored yet
    }

    void sessionAnswerStoresDeviceIdAndSendsItBack() {
        auto c = started();
        signInAsGuest(*c);
        QCOMPARE(m_storage->entries.value(u"deviceId"_s), u"dev-1"_s);
        m_server->route("POST", u"/v1/me/devices"_s, [](const HttpRequest&) {
            return HttpResponse::json(200, sessionJson(u"a2"_s, u"r2"_s, userJson(u"g1"_s, true)));
        });
        await(c->notifier(authControllerProvider).registerThisDevice());
        const QJsonObject body = m_server->requestsTo("POST", u"/v1/me/devices"_s).first().json();
        QCOMPARE(body.value(u"device"_s).toObject().value(u"deviceId"_s).toString(), u"dev-1"_s);
        QCOMPARE(body.value(u"refreshToken"_s).toString(), u"guest-refresh"_s);
        QCOMPARE(m_storage->entries.value(u"accessToken"_s), u"a2"_s); // new tokens replace the old
    }

    // The device description names the application's version (without build number) only when
    // the platform could tell it.
    void deviceDescriptionVersion_data() {
        QTest::addColumn<int>("facility");       // 0 none, 1 answering, 2 failing
        QTest::addColumn<QString>("appVersion"); // null: not sent
        QTest::newRow("package information") << 1 << u"1.0.3"_s;
        QTest::newRow("read fails") << 2 << QString();
        QTest::newRow("no facility") << 0 << QString();
    }
    void deviceDescriptionVersion() {
        QFETCH(int, facility);
        QFETCH(QString, appVersion);
        if (facility == 0) {
            platform::PluginRegistry::global().add(
                QString::fromLatin1(platform::facility::packageInfo), nullptr);
        } else {
            FakePackageInfo::install()->fails = facility == 2;
        }
        auto c = started();
        m_server->route("POST", u"/v1/auth/guest"_s, [](const HttpRequest&) {
            return HttpResponse::json(200, sessionJson(u"a"_s, u"r"_s, userJson(u"g1"_s, true)));
        });
        await(c->notifier(authControllerProvider).continueAsGuest());
        const QJsonObject device = m_server->requestsTo("POST", u"/v1/auth/guest"_s)
                                       .first()
                                       .json()
                                       .value(u"device"_s)
                                       .toObject();
        QCOMPARE(device.contains(u"appVersion"_s), !appVersion.isNull());
        QCOMPARE(device.value(u"appVersion"_s).toString(), appVersion);
    }

    void registerThisDeviceWithoutRefreshTokenSendsOnlyDevice() {
        m_storage->entries = {{u"accessToken"_s, u"a"_s}};
        m_server->route("GET", u"/v1/me"_s, [](const HttpRequest&) {
            return HttpResponse::json(
                200, QJsonObject{{u"user"_s, userJson(u"u1"_s)}, {u"device"_s, QJsonValue::Null}});
        });
        auto c = started();
        m_server->route("POST", u"/v1/me/devices"_s, [](const HttpRequest&) {
            return HttpResponse::json(200, sessionJson(u"a2"_s, u"r2"_s, userJson(u"u1"_s)));
        });
        await(c->notifier(authControllerProvider).registerThisDevice());
        const HttpRequest sent = m_server->requestsTo("POST", u"/v1/me/devices"_s).first();
        QCOMPARE(sent.json().keys(), QStringList{u"device"_s});
        QCOMPARE(sent.header("Authorization"), "Bearer a");
        QVERIFY(signedIn(*c)->deviceRegistered);
    }

    void guestLinkingFallsBackWithoutTokenOn401Unauthorized() {
        auto c = started();
        signInAsGuest(*c);
        m_server->route("POST", u"/v1/auth/refresh"_s, [](const HttpRequest&) {
            return HttpResponse::json(200, QJsonObject{{u"accessToken"_s, u"fresh"_s},
                                                       {u"refreshToken"_s, u"fresh-r"_s}});
        });
        m_server->route("POST", u"/v1/auth/otp/verify"_s, [](const HttpRequest& r) {
            if (r.hasHeader("Authorization"))
                return HttpResponse::error(401, u"unauthorized"_s);
            return HttpResponse::json(200,
                                      sessionJson(u"linked"_s, u"linked-r"_s,
                                                  userJson(u"u9"_s, false, u"a@example.com"_s)));
        });
        await(c->notifier(authControllerProvider).verifyOtp(u"a@example.com"_s, u"111111"_s));
        const QList<HttpRequest> verifies = m_server->requestsTo("POST", u"/v1/auth/otp/verify"_s);
        QCOMPARE(verifies.size(), 2);
        QCOMPARE(verifies[0].header("Authorization"), "Bearer fresh");
        QVERIFY(!verifies[1].hasHeader("Authorization"));
        QCOMPARE(m_server->count("POST", u"/v1/auth/refresh"_s), 1);
        QCOMPARE(signedIn(*c)->user.email(), u"a@example.com"_s);
        QVERIFY(!signedIn(*c)->user.isGuest());
        QCOMPARE(m_storage->entries.value(u"accessToken"_s), u"linked"_s);
    }

    void guestWhoseRefreshFailsVerifiesWithoutAuthorization() {
        auto c = started();
        signInAsGuest(*c);
        m_server->route("POST", u"/v1/auth/refresh"_s, [](const HttpRequest&) {
            return HttpResponse::error(401, u"unauthorized"_s);
        });
        m_server->route("POST", u"/v1/auth/otp/verify"_s, [](const HttpRequest&) {
            return HttpResponse::json(
                200,
                sessionJson(u"new"_s, u"new-r"_s, userJson(u"u2"_s, false, u"b@example.com"_s)));
        });
        await(c->notifier(authControllerProvider).verifyOtp(u"b@example.com"_s, u"222222"_s));
        const QList<HttpRequest> verifies = m_server->requestsTo("POST", u"/v1/auth/otp/verify"_s);
        QCOMPARE(verifies.size(), 1);
        QVERIFY(!verifies[0].hasHeader("Authorization"));
        QVERIFY(signedIn(*c));
    }

    void guestWithWrongCodeGetsTheServiceErrorOnce() {
        auto c = started();
        signInAsGuest(*c);
        m_server->route("POST", u"/v1/auth/refresh"_s, [](const HttpRequest&) {
            return HttpResponse::json(200, QJsonObject{{u"accessToken"_s, u"fresh"_s},
                                                       {u"refreshToken"_s, u"fresh-r"_s}});
        });
        m_server->route("POST", u"/v1/auth/otp/verify"_s, [](const HttpRequest&) {
            return HttpResponse::error(401, u"invalid_code"_s);
        });
        try {
            await(c->notifier(authControllerProvider).verifyOtp(u"a@example.com"_s, u"000000"_s));
            QFAIL("a wrong code must fail");
        } catch (const ApiException& e) {
            QCOMPARE(e.statusCode(), 401);
            QCOMPARE(e.error(), u"invalid_code"_s);
        }
        QCOMPARE(m_server->count("POST", u"/v1/auth/otp/verify"_s), 1);
        QVERIFY(signedIn(*c)->user.isGuest()); // still the guest
    }

    void logoutOfflineStillSignsOut() {
        auto c = started();
        signInAsGuest(*c);
        qputenv("TOLVANE_API_BASE_URL", "https://127.0.0.1:1"); // nothing to reach
        auto offline = started();
        m_storage->entries.insert(u"accessToken"_s, u"a"_s);
        m_storage->entries.insert(u"refreshToken"_s, u"r"_s);
        await(offline->notifier(authControllerProvider).logout());
        QVERIFY(isLoggedOut(*offline));
        QVERIFY(!m_storage->entries.contains(u"accessToken"_s));
        QVERIFY(!m_storage->entries.contains(u"refreshToken"_s));
        QCOMPARE(m_storage->entries.value(u"deviceId"_s), u"dev-1"_s);
    }

    void logoutSendsRefreshToken() {
        auto c = started();
        signInAsGuest(*c);
        m_server->route("POST", u"/v1/auth/logout"_s,
                        [](const HttpRequest&) { return HttpResponse::empty(); });
        await(c->notifier(authControllerProvider).logout());
        const HttpRequest sent = m_server->requestsTo("POST", u"/v1/auth/logout"_s).first();
        QCOMPARE(sent.json(), (QJsonObject{{u"refreshToken"_s, u"guest-refresh"_s}}));
        QCOMPARE(sent.header("Authorization"), "Bearer guest-access");
        QVERIFY(isLoggedOut(*c));
    }

    void deleteAccount_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("refused") << 500;
        QTest::newRow("accepted") << 204;
    }
    void deleteAccount() {
        QFETCH(int, status);
        auto c = started();
        signInAsGuest(*c);
        const auto before = m_storage->entries;
        m_server->route("DELETE", u"/v1/me"_s, [status](const HttpRequest&) {
            return status == 204 ? HttpResponse::empty()
                                 : HttpResponse::error(status, u"internal"_s);
        });
        if (status == 204) {
            await(c->notifier(authControllerProvider).deleteAccount());
            QVERIFY(isLoggedOut(*c));
            QVERIFY(m_storage->entries.isEmpty());
        } else {
            QVERIFY_THROWS_EXCEPTION(ApiException,
                                     await(c->notifier(authControllerProvider).deleteAccount()));
            QVERIFY(signedIn(*c));
            QCOMPARE(m_storage->entries, before);
        }
    }

    void marketingOptIn() {
        auto c = started();
        QVERIFY(!await(c->notifier(authControllerProvider).setMarketingOptIn(true))); // signed out
        QCOMPARE(m_server->count("PUT", u"/v1/me/notifications"_s), 0);

        signInAsGuest(*c);
        m_server->route("PUT", u"/v1/me/notifications"_s,
                        [](const HttpRequest&) { return HttpResponse::error(500, u"x"_s); });
        QVERIFY(!await(c->notifier(authControllerProvider).setMarketingOptIn(true)));
        QVERIFY(!signedIn(*c)->user.marketingOptIn());

        m_server->route("PUT", u"/v1/me/notifications"_s,
                        [](const HttpRequest&) { return HttpResponse::json(200, QJsonObject{}); });
        QVERIFY(await(c->notifier(authControllerProvider).setMarketingOptIn(true)));
        QVERIFY(signedIn(*c)->user.marketingOptIn());
        QCOMPARE(m_server->requestsTo("PUT", u"/v1/me/notifications"_s).last().json(),
                 (QJsonObject{{u"marketingOptIn"_s, true}}));
    }

    void marketingAnswerAfterSignOutDoesNotSignBackIn() {
        auto c = started();
        signInAsGuest(*c);
        m_server->route("PUT", u"/v1/me/notifications"_s, [](const HttpRequest&) {
            return HttpResponse::json(200, QJsonObject{}).after(300ms);
        });
        m_server->route("POST", u"/v1/auth/logout"_s,
                        [](const HttpRequest&) { return HttpResponse::empty(); });
        auto& controller = c->notifier(authControllerProvider);
        bool result = false;
        bool done = false;
        // The closure must outlive the coroutine that refers to its captures.
        auto optInBody = [&]() -> QCoro::Task<void> {
            result = co_await controller.setMarketingOptIn(true);
            done = true;
        };
        auto optIn = optInBody();
        await(controller.logout());
        QTRY_VERIFY(done);
        QVERIFY(result); // the service did accept it
        QVERIFY(isLoggedOut(*c));
    }

    // A token refresh answered after the sign-out must not store its tokens again: the next
    // start would restore the session the user ended.
    void signOutDuringTokenRefreshStaysSignedOut() {
        m_storage->entries = {{u"accessToken"_s, u"old-a"_s}, {u"refreshToken"_s, u"old-r"_s}};
        m_server->route("GET", u"/v1/me"_s, [](const HttpRequest& r) {
            if (r.header("Authorization") == "Bearer new-a")
                return HttpResponse::json(200, QJsonObject{{u"user"_s, userJson(u"u1"_s)}});
            return HttpResponse::error(401, u"unauthorized"_s);
        });
        m_server->route("POST", u"/v1/auth/refresh"_s, [](const HttpRequest&) {
            return HttpResponse::json(200, QJsonObject{{u"accessToken"_s, u"new-a"_s},
                                                       {u"refreshToken"_s, u"new-r"_s}})
                .after(300ms);
        });
        m_server->route("POST", u"/v1/auth/logout"_s,
                        [](const HttpRequest&) { return HttpResponse::json(200, QJsonObject{}); });

        auto c = std::make_unique<state::Container>();
        c->read(authControllerProvider);
        QTRY_COMPARE(m_server->count("POST", u"/v1/auth/refresh"_s), 1);
        await(c->notifier(authControllerProvider).logout());
        QVERIFY(isLoggedOut(*c));
        QTRY_VERIFY(!std::holds_alternative<AuthUnknown>(c->read(authControllerProvider)));
        QVERIFY(isLoggedOut(*c));
        QVERIFY2(!m_storage->entries.contains(u"accessToken"_s) &&
                     !m_storage->entries.contains(u"refreshToken"_s),
                 qPrintable(m_storage->entries.keys().join(u", "_s)));

        c.reset();
        const auto restarted = started();
        QVERIFY(isLoggedOut(*restarted));
    }

    // A request sent before the sign-out comes back 401 afterwards; the service would grant a
    // refresh. Whatever the request began under stays ended: no refresh stores tokens, the
    // store ends empty (or with the next session's tokens untouched), and the next start is
    // signed out (or in the next session).
    void unauthorizedAfterSignOutStoresNoTokens_data() {
        QTest::addColumn<QString>("answeredAt");
        QTest::newRow("while the sign-out's own request is under way") << u"signing out"_s;
        QTest::newRow("after the sign-out") << u"signed out"_s;
        QTest::newRow("after the next sign-in") << u"signed in again"_s;
    }
    void unauthorizedAfterSignOutStoresNoTokens() {
        QFETCH(QString, answeredAt);
        auto c = started();
        signInAsGuest(*c, u"old-a"_s, u"old-r"_s);
        const bool again = answeredAt == u"signed in again"_s;
        const bool duringSignOut = answeredAt == u"signing out"_s;
        // Answered 401 once the sign-out is as far as the row says.
        m_server->route("GET", u"/v1/locations"_s, [](const HttpRequest&) {
            return HttpResponse::error(401, u"unauthorized"_s).after(300ms);
        });
        m_server->route("POST", u"/v1/auth/refresh"_s, [](const HttpRequest&) {
            return HttpResponse::json(200, QJsonObject{{u"accessToken"_s, u"new-a"_s},
                                                       {u"refreshToken"_s, u"new-r"_s}})
                .after(200ms);
        });
        m_server->route("POST", u"/v1/auth/logout"_s, [duringSignOut](const HttpRequest&) {
            return HttpResponse::empty().after(duringSignOut ? 400ms : 0ms);
        });
        ApiClient& api = c->read(apiClientProvider);
        bool refused = false;
        bool done = false;
        auto requestBody = [&]() -> QCoro::Task<void> {
            try {
                co_await api.getJson(u"/v1/locations"_s);
            } catch (const ApiException& e) {
                refused = e.statusCode() == 401;
            }
            done = true;
        };
        auto request = requestBody();
        QTRY_COMPARE(m_server->count("GET", u"/v1/locations"_s), 1);
        await(c->notifier(authControllerProvider).logout());
        QVERIFY(isLoggedOut(*c));
        if (again)
            signInAsGuest(*c, u"next-a"_s, u"next-r"_s);
        // The request's end comes after any refresh it started and its tokens.
        QTRY_VERIFY(done);
        QVERIFY(refused);
        if (again) {
            QCOMPARE(m_storage->entries.value(u"accessToken"_s), u"next-a"_s);
            QCOMPARE(m_storage->entries.value(u"refreshToken"_s), u"next-r"_s);
            QVERIFY(signedIn(*c));
        } else {
            QVERIFY2(!m_storage->entries.contains(u"accessToken"_s) &&
                         !m_storage->entries.contains(u"refreshToken"_s),
                     qPrintable(m_storage->entries.keys().join(u", "_s)));
            QVERIFY(isLoggedOut(*c));
        }
        QCOMPARE(m_server->count("POST", u"/v1/auth/refresh"_s), 0);

        c.reset();
        m_server->route("GET", u"/v1/me"_s, [](const HttpRequest&) {
            return HttpResponse::json(200, QJsonObject{{u"user"_s, userJson(u"g1"_s, true)}});
        });
        const auto restarted = started();
        QCOMPARE(isLoggedOut(*restarted), !again);
    }

    void sessionExpiryFromTheClientSignsOut() {
        auto c = started();
        signInAsGuest(*c);
        m_server->route("GET", u"/v1/locations"_s, [](const HttpRequest&) {
            return HttpResponse::error(401, u"unauthorized"_s);
        });
        m_server->route("POST", u"/v1/auth/refresh"_s, [](const HttpRequest&) {
            return HttpResponse::error(401, u"unauthorized"_s);
        });
        QVERIFY_THROWS_EXCEPTION(ApiException,
                                 await(c->read(apiClientProvider).getJson(u"/v1/locations"_s)));
        QVERIFY(isLoggedOut(*c));
    }
};

QTEST_GUILESS_MAIN(TestAuthController)
#include "tst_auth_controller.moc"

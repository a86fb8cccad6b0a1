#include "app/router/router.h"
#include "app/router/router_provider.h"
#include "app/strings/strings.h"
#include "core/auth/auth_controller.h"
#include "core/storage/preferences.h"
#include "core/storage/secure_store.h"
#include "core/vpn/vpn_controller.h"
#include "features/auth/auth_screen_state.h"
#include "features/auth/code_screen_state.h"
#include "state/container.h"

#include "support/await.h"
#include "support/client_test.h"
#include "support/fake_secure_storage.h"
#include "support/fake_tunnel.h"
#include "support/first_run.h"
#include "support/https_test_server.h"
#include "support/sign_in_session.h"

#include "tolvane/platform/registry.h"
#include "tolvane/platform/wireguard_tunnel.h"

#include <QGuiApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tolvane;
using namespace tolvane::test;

namespace {

const QString kOtpRequest = u"/v1/auth/otp/request"_s;
const QString kOtpVerify = u"/v1/auth/otp/verify"_s;
const QString kGuest = u"/v1/auth/guest"_s;
const QString kSession = u"/v1/vpn/session"_s;

// A sign-in answer that is not a session: not a service error.
HttpResponse malformedSession() {
    return HttpResponse::json(200, QJsonObject{{u"user"_s, u"not an object"_s}});
}

} // namespace

Q_DECLARE_METATYPE(tolvane::test::HttpResponse)

class TestAuthScreens : public ClientTest {
    Q_OBJECT

    FakeTunnel* m_tunnel = nullptr;
    QStringList m_events; // tunnel stops and requests, in the order they happened

    std::optional<QString> pending() { return m_container->read(pendingEmailProvider); }
    QStringList sentCodes() const {
        QStringList codes;
        for (const HttpRequest& r : m_server->requestsTo("POST", kOtpVerify))
            codes << r.json().value(u"code"_s).toString();
        return codes;
    }

    void answer(const QString& path, const HttpResponse& response) {
        m_server->route("POST", path, [response](const HttpRequest&) { return response; });
    }

    // A signed-in guest on the home screen.
    void signInAsGuest() {
        answer(kGuest, HttpResponse::json(200, signInSession(u"g1"_s, true)));
        await(auth().continueAsGuest());
        router().navigate(u"/home"_s); // a guest may stay on the sign-in screens
        QCOMPARE(router().location(), u"/home"_s);
    }

    // A code screen on a pending address, its first-frame focus request already delivered.
    std::unique_ptr<CodeScreenState> codeScreen(std::chrono::milliseconds tick = 1s) {
        m_container->set(pendingEmailProvider, std::optional<QString>(u"a@example.com"_s));
        router().push(u"/auth/code"_s);
        auto screen = std::make_unique<CodeScreenState>(*m_container, tick);
        QCoreApplication::processEvents();
        return screen;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(setUpService());
        connect(m_server, &HttpsTestServer::requestReceived, this, [this](const HttpRequest& r) {
            m_events << QString::fromLatin1(r.method) + u' ' + r.path;
        });

        auto tunnel = std::make_unique<FakeTunnel>();
        tunnel->log = &m_events;
        m_tunnel = tunnel.get();
        platform::PluginRegistry::global().add(
            QString::fromLatin1(platform::facility::wireguardTunnel), std::move(tunnel));
    }

    void init() {
        freshInstallPastFirstRun(); // no saved session: signed out at start
        m_server->clearRoutes();
        answer(kOtpRequest, HttpResponse::json(200, QJsonObject{}));
        QVERIFY(startSignedOut());
        m_events.clear();
    }

    void cleanup() { stopClient(); }

    // --- e-mail screen ------------------------------------------------------------------------

    void emailForm_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("sent"); // null: refused without a request

        const QString refused;
        QTest::newRow("spaces around, capitals")
            << u"  Alice.Smith@Example.COM \t"_s << u"alice.smith@example.com"_s;
        QTest::newRow("two characters after the dot") << u"a@example.co"_s << u"a@example.co"_s;
        QTest::newRow("sub-domain") << u"a@mail.example.c.de"_s << u"a@mail.example.c.de"_s;
        QTest::newRow("space inside") << u"al ice@example.com"_s << refused;
        QTest::newRow("no-break space inside") << u"al\u00A0ice@example.com"_s << refused;
        QTest::newRow("no dot after @") << u"alice@example"_s << refused;
        QTest::newRow("dot only before @") << u"a.b@example"_s << refused;
        QTest::newRow("one character after the only dot") << u"a@example.c"_s << refused;
        QTest::newRow("two @") << u"a@b@example.com"_s << refused;
        QTest::newRow("nothing before @") << u"@example.com"_s << refused;
        QTest::newRow("empty") << u"   "_s << refused;
    }
    void emailForm() {
        QFETCH(QString, typed);
        QFETCH(QString, sent);

        AuthScreenState screen(*m_container);
        // An earlier refused attempt: its error goes with the next one that passes.
        screen.setEmail(u"nope"_s);
        await(screen.requestCode());
        QCOMPARE(screen.errorText(), Str::invalidEmail());

        screen.setEmail(typed);
        await(screen.requestCode());
        QCOMPARE(screen.operation(), AuthScreenState::Operation::Idle);
        if (sent.isNull()) {
            QCOMPARE(screen.errorText(), Str::invalidEmail());
            QCOMPARE(m_server->requests().size(), 0);
            QCOMPARE(router().location(), u"/auth"_s);
            return;
        }
        QCOMPARE(screen.errorText(), QString());
        const QList<HttpRequest> requests = m_server->requestsTo("POST", kOtpRequest);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().json(), (QJsonObject{{u"email"_s, sent}}));
        QCOMPARE(pending(), std::optional<QString>(sent));
        QCOMPARE(router().locations(), (QStringList{u"/auth"_s, u"/auth/code"_s}));
    }

    void enterWhileSendingSendsNothing() {
        answer(kOtpRequest, HttpResponse::json(200, QJsonObject{}).after(100ms));
        AuthScreenState screen(*m_container);
        screen.setEmail(u"a@example.com"_s);
        auto first = screen.requestCode();
        QCOMPARE(screen.operation(), AuthScreenState::Operation::SendingCode);
        QVERIFY(screen.busy());
        screen.sendCode();        // Enter in the field
        screen.continueAsGuest(); // the guest button
        await(std::move(first));
        QCoreApplication::processEvents();
        QCOMPARE(m_server->count("POST", kOtpRequest), 1);
        QCOMPARE(m_server->count("POST", kGuest), 0);
        QVERIFY(!screen.busy());
    }

    void codeRequestFailureShowsMessage_data() {
        QTest::addColumn<HttpResponse>("response");
        QTest::newRow("rate limited") << HttpResponse::error(429, u"rate_limited"_s);
        QTest::newRow("server error") << HttpResponse::error(500, u"internal"_s);
    }
    void codeRequestFailureShowsMessage() {
        QFETCH(HttpResponse, response);
        answer(kOtpRequest, response);
        AuthScreenState screen(*m_container);
        QSignalSpy messages(&screen, &AuthScreenState::message);
        screen.setEmail(u"a@example.com"_s);
        await(screen.requestCode());
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.first().first().toString(), Str::genericError());
        QCOMPARE(screen.operation(), AuthScreenState::Operation::Idle);
        QCOMPARE(screen.errorText(), QString());
        QVERIFY(!pending().has_value());
        QCOMPARE(router().location(), u"/auth"_s);
    }

    void linkingStopsTheTunnelBeforeTheCodeRequest_data() {
        QTest::addColumn<bool>("guest");
        QTest::newRow("signed out: no tunnel stop") << false;
        QTest::newRow("guest linking") << true;
    }
    void linkingStopsTheTunnelBeforeTheCodeRequest() {
        QFETCH(bool, guest);

        // The tunnel controller has finished its start-up look at the platform.
        m_container->read(vpnControllerProvider);
        QTRY_VERIFY(m_server->count("GET", kSession) >= 1);

        AuthScreenState screen(*m_container);
        QSignalSpy changed(&screen, &AuthScreenState::changed);
        QVERIFY(!screen.linking());
        if (guest) {
            signInAsGuest();
            QVERIFY(screen.linking());
            QVERIFY(changed.size() >= 1);
            router().push(u"/auth"_s); // from the settings screen
            QCOMPARE(router().location(), u"/auth"_s);
        }
        m_events.clear();

        screen.setEmail(u"Guest@Example.com"_s);
        await(screen.requestCode());
        const qsizetype request = m_events.indexOf(u"POST "_s + kOtpRequest);
        QVERIFY2(request >= 0, qPrintable(m_events.join(u", "_s)));
        QCOMPARE(router().location(), u"/auth/code"_s);
        if (!guest) {
            QVERIFY(!m_events.contains(u"stop"_s));
            QVERIFY(!m_events.contains(u"DELETE "_s + kSession));
            return;
        }
        const qsizetype stop = m_events.indexOf(u"stop"_s);
        const qsizetype release = m_events.indexOf(u"DELETE "_s + kSession);
        QVERIFY2(stop >= 0 && stop < request, qPrintable(m_events.join(u", "_s)));
        QVERIFY2(release >= 0 && release < request, qPrintable(m_events.join(u", "_s)));

        // The code makes the guest a member: the router leaves the sign-in screens by itself.
        answer(kOtpVerify,
               HttpResponse::json(200, signInSession(u"g1"_s, false, u"guest@example.com"_s)));
        m_server->route("POST", u"/v1/auth/refresh"_s, [](const HttpRequest&) {
            return HttpResponse::json(200, QJsonObject{{u"accessToken"_s, u"fresh"_s},
                                                       {u"refreshToken"_s, u"fresh-r"_s}});
        });
        CodeScreenState code(*m_container, 1s);
        code.setCode(u"123456"_s);
        QTRY_COMPARE(router().location(), u"/home"_s);
        QVERIFY(code.verifying()); // the spinner stays until the screen goes
        QCOMPARE(code.errorText(), QString());
    }

    void guestStartSucceeds() {
        answer(kGuest, HttpResponse::json(200, signInSession(u"g1"_s, true)));
        AuthScreenState screen(*m_container);
        QSignalSpy messages(&screen, &AuthScreenState::message);
        auto running = screen.startAsGuest();
        QCOMPARE(screen.operation(), AuthScreenState::Operation::StartingGuest);
        QVERIFY(screen.busy());
        await(std::move(running));
        QCOMPARE(router().location(), u"/home"_s);
        QCOMPARE(router().locations().size(), 1);
        QCOMPARE(screen.operation(), AuthScreenState::Operation::Idle);
        QCOMPARE(messages.size(), 0);
    }

    void guestStartFails_data() {
        QTest::addColumn<HttpResponse>("response");
        QTest::addColumn<QString>("shown");
        QTest::newRow("device limit")
            << HttpResponse::error(409, u"device_limit_reached"_s) << Str::deviceLimitReached();
        QTest::newRow("too many accounts")
            << HttpResponse::error(403, u"too_many_accounts"_s) << Str::tooManyAccounts();
        QTest::newRow("other service error")
            << HttpResponse::error(500, u"internal"_s) << Str::genericError();
        QTest::newRow("not a session") << malformedSession() << Str::genericError();
    }
    void guestStartFails() {
        QFETCH(HttpResponse, response);
        QFETCH(QString, shown);
        answer(kGuest, response);
        AuthScreenState screen(*m_container);
        QSignalSpy messages(&screen, &AuthScreenState::message);
        await(screen.startAsGuest());
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.first().first().toString(), shown);
        QCOMPARE(screen.operation(), AuthScreenState::Operation::Idle);
        QCOMPARE(router().location(), u"/auth"_s);
    }

    void guestStartWithoutNetwork() {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close(); // refused at once
        qputenv("TOLVANE_API_BASE_URL", u"https://127.0.0.1:%1"_s.arg(port).toUtf8());
        startClient();
        QTRY_COMPARE(router().location(), u"/auth"_s);
        AuthScreenState screen(*m_container);
        QSignalSpy messages(&screen, &AuthScreenState::message);
        await(screen.startAsGuest());
        qputenv("TOLVANE_API_BASE_URL", m_server->baseUrl().toString().toUtf8());
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.first().first().toString(), Str::offline());
    }

    void closeGoesBackOrHome() {
        signInAsGuest();
        AuthScreenState screen(*m_container);
        router().push(u"/auth"_s);
        screen.close();
        QCOMPARE(router().locations(), QStringList{u"/home"_s});

        router().navigate(u"/auth"_s); // nothing below
        QCOMPARE(router().locations(), QStringList{u"/auth"_s});
        screen.close();
        QCOMPARE(router().locations(), QStringList{u"/home"_s});
    }

    // --- code screen --------------------------------------------------------------------------

    void codeSubmission_data() {
        QTest::addColumn<QStringList>("typed"); // successive contents of the field
        QTest::addColumn<QString>("field");
        QTest::addColumn<QStringList>("sent");

        QTest::newRow("typed one by one")
            << QStringList{u"1"_s, u"12"_s, u"123"_s, u"1234"_s, u"12345"_s, u"123456"_s}
            << u"123456"_s << QStringList{u"123456"_s};
        QTest::newRow("six pasted")
            << QStringList{u"987654"_s} << u"987654"_s << QStringList{u"987654"_s};
        QTest::newRow("seven pasted: the first six")
            << QStringList{u"1234567"_s} << u"123456"_s << QStringList{u"123456"_s};
        QTest::newRow("five: nothing sent")
            << QStringList{u"12345"_s} << u"12345"_s << QStringList{};
        QTest::newRow("characters are not filtered")
            << QStringList{u"12 a-6"_s} << u"12 a-6"_s << QStringList{u"12 a-6"_s};
        QTest::newRow("edits while verifying send nothing")
            << QStringList{u"123456"_s, u"12345"_s, u"123457"_s} << u"123457"_s
            << QStringList{u"123456"_s};
    }
    void codeSubmission() {
        QFETCH(QStringList, typed);
        QFETCH(QString, field);
        QFETCH(QStringList, sent);
        answer(kOtpVerify, HttpResponse::error(400, u"invalid_request"_s));
        auto screen = codeScreen();
        for (const QString& text : typed)
            screen->setCode(text);
        QCOMPARE(screen->code(), field);
        QTRY_VERIFY(!screen->verifying());
        QTRY_COMPARE(sentCodes(), sent);
        for (const HttpRequest& r : m_server->requestsTo("POST", kOtpVerify))
            QCOMPARE(r.json().value(u"email"_s).toString(), u"a@example.com"_s);
    }

    void codeRejected_data() {
        QTest::addColumn<HttpResponse>("response");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("emptied");

        QTest::newRow("wrong code")
            << HttpResponse::error(401, u"invalid_code"_s) << Str::wrongCode() << true;
        QTest::newRow("too many accounts")
            << HttpResponse::error(403, u"too_many_accounts"_s) << Str::tooManyAccounts() << false;
        QTest::newRow("device limit") << HttpResponse::error(409, u"device_limit_reached"_s)
                                      << Str::deviceLimitReached() << false;
        QTest::newRow("other service error")
            << HttpResponse::error(500, u"internal"_s) << Str::genericError() << false;
        QTest::newRow("not a session") << malformedSession() << Str::genericError() << false;
    }
    void codeRejected() {
        QFETCH(HttpResponse, response);
        QFETCH(QString, shown);
        QFETCH(bool, emptied);
        answer(kOtpVerify, response);
        auto screen = codeScreen();
        QSignalSpy focus(screen.get(), &CodeScreenState::focusRequested);

        screen->setCode(u"123456"_s);
        QVERIFY(screen->verifying());
        QCOMPARE(screen->errorText(), QString());
        QTRY_VERIFY(!screen->verifying());
        QCOMPARE(screen->errorText(), shown);
        QCOMPARE(screen->code(), emptied ? QString() : u"123456"_s);
        QCOMPARE(focus.size(), emptied ? 1 : 0);
        QCOMPARE(router().location(), u"/auth/code"_s);

        // One character taken back and typed again (or the next code after an emptied field):
        // the sixth submits again, and the error goes while it runs.
        screen->setCode(u"12345"_s);
        screen->setCode(u"123456"_s);
        QVERIFY(screen->verifying());
        QCOMPARE(screen->errorText(), QString());
        QTRY_VERIFY(!screen->verifying());
        QCOMPARE(sentCodes(), (QStringList{u"123456"_s, u"123456"_s}));
    }

    void codeWithoutPendingAddressGoesBack() {
        router().push(u"/auth/code"_s);
        CodeScreenState screen(*m_container, 1s);
        QCOMPARE(screen.email(), QString());
        screen.setCode(u"123456"_s);
        QCOMPARE(router().locations(), QStringList{u"/auth"_s});
        QVERIFY(!screen.verifying());
        QCOMPARE(m_server->count("POST", kOtpVerify), 0);
    }

    void editEmailForgetsTheAddress() {
        auto screen = codeScreen();
        QCOMPARE(screen->email(), u"a@example.com"_s);
        QSignalSpy changed(screen.get(), &CodeScreenState::changed);
        screen->editEmail();
        QVERIFY(!pending().has_value());
        QCOMPARE(screen->email(), QString());
        QVERIFY(changed.size() >= 1);
        QCOMPARE(router().locations(), QStringList{u"/auth"_s});
    }

    void countdownAndResend() {
        auto screen = codeScreen(3ms);
        QList<int> shown{screen->secondsLeft()};
        connect(screen.get(), &CodeScreenState::changed, this, [&] {
            if (shown.isEmpty() || shown.last() != screen->secondsLeft())
                shown << screen->secondsLeft();
        });
        QList<int> fullRun;
        for (int s = CodeScreenState::kResendSeconds; s >= 0; --s)
            fullRun << s;

        screen->resend(); // still counting: disabled
        QTRY_COMPARE(screen->secondsLeft(), 0);
        QCOMPARE(shown, fullRun);
        QCOMPARE(m_server->count("POST", kOtpRequest), 0);

        // A failed resend leaves the button enabled.
        answer(kOtpRequest, HttpResponse::error(500, u"internal"_s));
        QSignalSpy messages(screen.get(), &CodeScreenState::message);
        screen->resend();
        QTRY_COMPARE(messages.size(), 1);
        QCOMPARE(messages.first().first().toString(), Str::genericError());
        QCOMPARE(screen->secondsLeft(), 0);
        QCOMPARE(m_server->count("POST", kOtpRequest), 1);

        // A successful one starts the countdown again from 30.
        answer(kOtpRequest, HttpResponse::json(200, QJsonObject{}).after(30ms));
        screen->resend();
        screen->resend(); // a second tap while the first request runs
        shown = {0};
        const QList<int> restarted = QList<int>{0} + fullRun;
        QTRY_COMPARE(shown.size(), restarted.size());
        QTRY_COMPARE(screen->secondsLeft(), 0);
        QCOMPARE(shown, restarted);
        QCOMPARE(m_server->count("POST", kOtpRequest), 2);
        QCOMPARE(m_server->requestsTo("POST", kOtpRequest).last().json(),
                 (QJsonObject{{u"email"_s, u"a@example.com"_s}}));
        QCOMPARE(messages.size(), 1);
    }

    void resendWithoutPendingAddressDoesNothing() {
        router().push(u"/auth/code"_s);
        CodeScreenState screen(*m_container, 1ms);
        QTRY_COMPARE(screen.secondsLeft(), 0);
        QSignalSpy messages(&screen, &CodeScreenState::message);
        await(screen.resendCode());
        QCOMPARE(m_server->count("POST", kOtpRequest), 0);
        QCOMPARE(messages.size(), 0);
        QCOMPARE(screen.secondsLeft(), 0);
    }

    void focusAfterFirstFrame() {
        m_container->set(pendingEmailProvider, std::optional<QString>(u"a@example.com"_s));
        CodeScreenState screen(*m_container, 1s);
        QSignalSpy focus(&screen, &CodeScreenState::focusRequested);
        QCOMPARE(focus.size(), 0); // the view does not exist yet
        QTRY_COMPARE(focus.size(), 1);
    }

    void returnToForeground_data() {
        QTest::addColumn<bool>("verifying");
        QTest::newRow("entering") << false;
        QTest::newRow("verifying") << true;
    }
    void returnToForeground() {
        QFETCH(bool, verifying);
        answer(kOtpVerify, HttpResponse::error(401, u"invalid_code"_s).after(200ms));
        auto screen = codeScreen();
        if (verifying)
            screen->setCode(u"123456"_s);
        QSignalSpy focus(screen.get(), &CodeScreenState::focusRequested);
        QSignalSpy keyboard(screen.get(), &CodeScreenState::keyboardRequested);

        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
        QCOMPARE(keyboard.size(), 0);
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
        QCOMPARE(keyboard.size(), verifying ? 0 : 1);
        QCOMPARE(focus.size(), verifying ? 0 : 1);
        QTRY_VERIFY(!screen->verifying());
    }
};

QTEST_MAIN(TestAuthScreens)
#include "tst_auth_screens.moc"

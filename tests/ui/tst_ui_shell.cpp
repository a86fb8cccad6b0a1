#include "shell_harness.h"

#include "app/qml/screen_loader.h"
#include "app/router/router_provider.h"
#include "app/router/routes.h"
#include "app/strings/strings.h"
#include "core/storage/preferences.h"
#include "core/storage/secure_store.h"
#include "support/await.h"
#include "support/client_test.h"
#include "support/fake_secure_storage.h"
#include "support/https_test_server.h"
#include "support/sign_in_session.h"

#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace tolvane;
using namespace tolvane::test;

// The real shell and screens on the offscreen platform: what the user sees as the gates move.
class TestUiShell : public ClientTest {
    Q_OBJECT

    FakeSecureStorage* m_storage = nullptr;

    void storeFirstRunFlags() {
        await(SecureStore::instance().setOnboardingDone());
        await(SecureStore::instance().setPrivacyNoticeAccepted());
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(setUpService()); }

    void init() {
        m_storage = FakeSecureStorage::install();
        openPreferences()->clear(); // the first-run flags
        m_server->clearRoutes();
        m_server->clearRequests();
    }

    // A first start: the splash while the session is unknown, then the introduction, the
    // privacy notice and the sign-in screen, each reached by the gates, not by the screens.
    void firstRunLeadsToSignIn() {
        UiApp app;
        QVERIFY(app.window);
        QCOMPARE(app.currentScreenName(), u"splashScreen"_s);
        QVERIFY(QTest::qWaitForWindowExposed(app.window));

        QTRY_COMPARE(app.currentScreenName(), u"onboardingScreen"_s);
        QCOMPARE(app.find(u"onboardingButton"_s)->property("text").toString(),
                 Str::continueLabel());
        app.click(app.find(u"skipButton"_s));

        QTRY_COMPARE(app.currentScreenName(), u"privacyNoticeScreen"_s);
        QVERIFY(await(SecureStore::instance().onboardingDone()));
        QVERIFY(!UiApp::shown(app.find(u"topBarLeading"_s)));
        QVERIFY(UiApp::shown(app.find(u"privacyContinue"_s)));
        app.click(app.find(u"privacyContinue"_s));

        QVERIFY(app.reach(u"authScreen"_s));
        QCOMPARE(app.container->read(routerProvider).location(), u"/auth"_s);
        QVERIFY(UiApp::shown(app.find(u"continue-as-guest"_s)));
        QVERIFY(!UiApp::shown(app.find(u"authTopBar"_s)));
        QCOMPARE(app.find(u"authTitle"_s)->property("text").toString(), Str::signInTitle());
    }

    // Swiping to the last page turns the button into "get started" without pressing it.
    void lastPageOffersGetStarted() {
        UiApp app;
        QTRY_COMPARE(app.currentScreenName(), u"onboardingScreen"_s);
        QObject* pager = app.find(u"onboardingPager"_s);
        QVERIFY(pager);
        pager->setProperty("currentIndex", 2);
        QTRY_COMPARE(app.find(u"onboardingButton"_s)->property("text").toString(),
                     Str::getStarted());
        app.click(app.find(u"onboardingButton"_s));
        QTRY_COMPARE(app.currentScreenName(), u"privacyNoticeScreen"_s);
    }

    // A guest start from the sign-in screen ends where the gates send a signed-in user; the
    // privacy notice opened for review there has a back arrow and nothing to accept.
    void guestStartAndReviewMode() {
        storeFirstRunFlags();
        m_server->route("POST", u"/v1/auth/guest"_s, [](const HttpRequest&) {
            return HttpResponse::json(200, signInSession(u"g1"_s, true));
        });
        UiApp app;
        QVERIFY(app.reach(u"authScreen"_s));

        app.click(app.find(u"continue-as-guest"_s));
        QTRY_COMPARE(app.container->read(routerProvider).location(), u"/home"_s);
        QTRY_COMPARE(app.currentScreen()->parentItem()->parentItem()->objectName(),
                     u"page:/home"_s);
        QCOMPARE(m_server->count("POST", u"/v1/auth/guest"_s), 1);

        app.container->read(routerProvider).push(u"/settings/privacy-notice"_s);
        QTRY_COMPARE(app.currentScreenName(), u"privacyNoticeScreen"_s);
        QVERIFY(UiApp::shown(app.find(u"topBarLeading"_s)));
        QVERIFY(!UiApp::shown(app.find(u"privacyContinue"_s)));
        QVERIFY(!UiApp::shown(app.find(u"privacyConsent"_s)));

        app.click(app.find(u"topBarLeading"_s));
        QTRY_COMPARE(app.container->read(routerProvider).location(), u"/home"_s);
        QTRY_COMPARE(app.currentScreenName(), u"homeScreen"_s);
        QVERIFY(UiApp::shown(app.find(u"connectButton"_s)));
    }

    // Every route names a view that exists: a mistyped module or type in the route table fails
    // here rather than on the user's screen.
    void everyRouteHasItsView() {
        QQmlEngine engine;
        prepareQmlEngine(engine);
        QList<View> views{notFoundView()};
        for (const RouteDefinition& route : routeTable())
            views.append(route.view);
        for (const View& view : std::as_const(views)) {
            const auto component = ScreenLoader::viewComponent(engine, view.module, view.type);
            QVERIFY(!component->isLoading()); // compiled at once: the first frame has its screen
            QVERIFY2(component->isReady(), qPrintable(view.module + u' ' + view.type + u": "_s +
                                                      component->errorString()));
        }
    }

    // A view receives the page values it declares and no others; one that misses a required
    // value, or that does not exist, is not shown at all.
    void viewTakesThePageValues_data() {
        QTest::addColumn<QString>("module");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QVariantMap>("offered");
        QTest::addColumn<QByteArray>("property"); // empty: no view is shown
        QTest::addColumn<QVariant>("value");
        const QVariantMap review{{u"location"_s, u"/settings/privacy-notice"_s},
                                 {u"fromSettings"_s, true}};
        const QVariantMap firstRun{{u"location"_s, u"/privacy-notice"_s},
                                   {u"fromSettings"_s, false}};
        const QVariantMap home{{u"location"_s, u"/home"_s}, {u"fromSettings"_s, false}};
        // clang-format off
        QTest::newRow("review mode")      << u"Tolvane.Privacy"_s << u"PrivacyNoticeScreen"_s << review
                                          << "fromSettings"_ba << QVariant(true);
        QTest::newRow("first-run mode")   << u"Tolvane.Privacy"_s << u"PrivacyNoticeScreen"_s << firstRun
                                          << "fromSettings"_ba << QVariant(false);
        QTest::newRow("unknown location") << u"Tolvane"_s << u"NotFoundScreen"_s << home
                                          << "location"_ba << QVariant(u"/home"_s);
        QTest::newRow("required missing") << u"Tolvane.Privacy"_s << u"PrivacyNoticeScreen"_s << QVariantMap{}
                                          << QByteArray() << QVariant();
        QTest::newRow("unknown type")     << u"Tolvane.Auth"_s << u"NoSuchScreen"_s << home
                                          << QByteArray() << QVariant();
        QTest::newRow("unknown module")   << u"Tolvane.Nowhere"_s << u"AuthScreen"_s << home
                                          << QByteArray() << QVariant();
        // clang-format on
    }

    void viewTakesThePageValues() {
        QFETCH(QString, module);
        QFETCH(QString, type);
        QFETCH(QVariantMap, offered);
        QFETCH(QByteArray, property);
        QFETCH(QVariant, value);

        state::Container container;
        state::Container::setScope(&container);
        const auto unscope = qScopeGuard([] { state::Container::setScope(nullptr); });
        QQmlEngine engine;
        prepareQmlEngine(engine);
        QQmlComponent component(&engine);
        component.setData("import Tolvane\nScreenLoader { width: 400; height: 300 }\n", QUrl());
        if (property.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^cannot show"_s));
        std::unique_ptr<QObject> root(component.createWithInitialProperties(
            {{u"module"_s, module}, {u"type"_s, type}, {u"offered"_s, offered}}));
        auto* loader = qobject_cast<ScreenLoader*>(root.get());
        QVERIFY2(loader, qPrintable(component.errorString()));

        if (property.isEmpty()) {
            QTRY_COMPARE(loader->status(), ScreenLoader::Status::Error);
            QVERIFY(!loader->item());
            return;
        }
        QTRY_COMPARE(loader->status(), ScreenLoader::Status::Ready);
        QCOMPARE(loader->item()->property(property.constData()), value);
        QCOMPARE(loader->item()->size(), QSizeF(400, 300));
    }

    // Typing the address and Enter sends the code request with the address as it is sent;
    // the sixth typed digit submits without a button.
    void signInWithCode() {
        storeFirstRunFlags();
        m_server->route("POST", u"/v1/auth/otp/request"_s,
                        [](const HttpRequest&) { return HttpResponse::json(200, QJsonObject{}); });
        m_server->route("POST", u"/v1/auth/otp/verify"_s, [](const HttpRequest&) {
            return HttpResponse::json(200, signInSession(u"u1"_s, false, u"a@example.com"_s));
        });
        UiApp app;
        QVERIFY(app.reach(u"authScreen"_s));

        QQuickItem* field = app.find(u"emailField"_s);
        app.click(field);
        QTRY_VERIFY(field->hasActiveFocus());
        app.type(u"  A@Example.COM "_s);
        QTest::keyClick(app.window, Qt::Key_Return);

        QTRY_COMPARE(app.currentScreenName(), u"codeScreen"_s);
        QCOMPARE(m_server->requestsTo("POST", u"/v1/auth/otp/request"_s)
                     .constFirst()
                     .json()
                     .value(u"email"_s)
                     .toString(),
                 u"a@example.com"_s);
        QCOMPARE(app.find(u"codeSentTo"_s)->property("text").toString(),
                 Str::codeSentTo(u"a@example.com"_s));
        QVERIFY(!app.find(u"resendButton"_s)->isEnabled());

        QQuickItem* codeField = app.find(u"codeField"_s);
        QTRY_VERIFY(codeField->hasActiveFocus());
        app.type(u"12345"_s);
        QCOMPARE(m_server->count("POST", u"/v1/auth/otp/verify"_s), 0);
        app.type(u"6"_s);
        QTRY_COMPARE(m_server->count("POST", u"/v1/auth/otp/verify"_s), 1);
        QCOMPARE(m_server->requestsTo("POST", u"/v1/auth/otp/verify"_s)
                     .constFirst()
                     .json()
                     .value(u"code"_s)
                     .toString(),
                 u"123456"_s);
        QTRY_COMPARE(app.container->read(routerProvider).location(), u"/home"_s);
    }
};

QTEST_MAIN(TestUiShell)
#include "tst_ui_shell.moc"

#include "shell_harness.h"

#include "app/router/router_provider.h"
#include "app/strings/strings.h"
#include "core/auth/auth_controller.h"
#include "core/storage/preferences.h"
#include "core/storage/secure_store.h"
#include "support/await.h"
#include "support/client_test.h"
#include "support/fake_package_info.h"
#include "support/fake_secure_storage.h"
#include "support/first_run.h"
#include "support/https_test_server.h"
#include "support/sign_in_session.h"

#include <QJsonObject>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace tolvane;
using namespace tolvane::test;

Q_DECLARE_METATYPE(tolvane::test::HttpResponse)

// The settings screen in the real shell: which rows each user sees, the delete dialog, the
// marketing switch and the version, against an HTTPS service on loopback.
class TestUiSettings : public ClientTest {
    Q_OBJECT

    // Signs in with the answer `session` and opens the settings from home.
    void openSettings(UiApp& app, const QJsonObject& session) {
        m_server->route("POST", u"/v1/auth/otp/verify"_s,
                        [session](const HttpRequest&) { return HttpResponse::json(200, session); });
        QVERIFY(app.reach(u"authScreen"_s));
        await(app.container->notifier(authControllerProvider)
                  .verifyOtp(u"a@example.com"_s, u"123456"_s));
        // The sign-in screen moves on by itself; this call went round it.
        app.container->read(routerProvider).navigate(u"/home"_s);
        QTRY_COMPARE(app.currentScreenName(), u"homeScreen"_s);
        app.click(app.find(u"settingsButton"_s));
        QTRY_COMPARE(app.currentScreenName(), u"settingsScreen"_s);
        QVERIFY(QTest::qWaitForWindowExposed(app.window));
        QTRY_VERIFY(app.settled());
    }

    static QJsonObject member(const QString& email = u"a@example.com"_s) {
        return signInSession(u"u1"_s, false, email);
    }

    // Scrolls the settings to their end, where the account actions stand.
    static void scrollToEnd(UiApp& app) {
        QQuickItem* list = app.find(u"settingsList"_s);
        const qreal end = list->property("contentHeight").toReal() - list->height();
        list->setProperty("contentY", qMax<qreal>(0, end));
    }

    QObject* dialog(UiApp& app) const {
        return app.currentScreen()->findChild<QObject*>(u"deleteDialog"_s);
    }
    // The dialog stands in the window's overlay, outside the screen.
    QQuickItem* inDialog(UiApp& app, const QString& name) const {
        return app.window->findChild<QQuickItem*>(name);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(setUpService()); }

    void init() {
        FakePackageInfo::install();
        freshInstallPastFirstRun();
        m_server->clearRoutes();
        m_server->clearRequests();
    }

    void rowsByUser_data() {
        QTest::addColumn<QJsonObject>("session");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("guest");
        QTest::newRow("guest") << signInSession(u"g1"_s, true) << Str::guestAccount() << true;
        QTest::newRow("member") << member() << u"a@example.com"_s << false;
        QTest::newRow("member without address") << member({}) << QString() << false;
    }
    void rowsByUser() {
        QFETCH(QJsonObject, session);
        QFETCH(QString, title);
        QFETCH(bool, guest);

        UiApp app;
        openSettings(app, session);
        QCOMPARE(app.find(u"accountRow"_s)->property("text").toString(), title);
        QCOMPARE(app.find(u"accountRow"_s)->property("subtitle").toString(),
                 guest ? Str::guestAccountSub() : QString());
        QCOMPARE(UiApp::shown(app.find(u"settings-sign-in"_s)), guest);
        QCOMPARE(UiApp::shown(app.find(u"manageDevicesRow"_s)), !guest);
        QCOMPARE(UiApp::shown(app.find(u"marketingTile"_s)), !guest);
        QCOMPARE(UiApp::shown(app.find(u"settings-sign-out"_s)), !guest);
        QVERIFY(UiApp::shown(app.find(u"deleteAccountRow"_s)));
        QTRY_COMPARE(app.find(u"versionRow"_s)->property("value").toString(), u"1.0.3 (2)"_s);

        // Every row that does something is named for assistive technology.
        for (const char* name : {"contactSupportRow", "dataWeCollectRow", "privacyPolicyRow",
                                 "termsOfUseRow", "deleteAccountRow"}) {
            QQuickItem* row = app.find(QString::fromLatin1(name));
            QVERIFY2(!row->property("text").toString().isEmpty(), name);
        }

        app.click(app.find(guest ? u"settings-sign-in"_s : u"manageDevicesRow"_s));
        QTRY_COMPARE(app.container->read(routerProvider).location(),
                     guest ? u"/auth"_s : u"/settings/devices"_s);
    }

    // Cancel and a dismissal both mean no; only the red button deletes.
    void deleteDialog_data() {
        QTest::addColumn<QString>("answer");
        QTest::newRow("cancel") << u"cancel"_s;
        QTest::newRow("escape") << u"escape"_s;
        QTest::newRow("delete") << u"delete"_s;
    }
    void deleteDialog() {
        QFETCH(QString, answer);

        m_server->route("DELETE", u"/v1/me"_s,
                        [](const HttpRequest&) { return HttpResponse::empty(); });
        UiApp app;
        openSettings(app, member());
        QObject* popup = dialog(app);
        QVERIFY(popup);
        QVERIFY(!popup->property("visible").toBool());

        scrollToEnd(app);
        app.click(app.find(u"deleteAccountRow"_s));
        QTRY_VERIFY(popup->property("opened").toBool());
        if (answer == u"escape"_s)
            QTest::keyClick(app.window, Qt::Key_Escape);
        else
            app.click(inDialog(app, answer == u"cancel"_s ? u"deleteCancelButton"_s
                                                          : u"deleteConfirmButton"_s));
        QTRY_VERIFY(!popup->property("visible").toBool());

        if (answer != u"delete"_s) {
            QTest::qWait(100); // a request would have been sent by now
            QCOMPARE(m_server->count("DELETE", u"/v1/me"_s), 0);
            QCOMPARE(app.currentScreenName(), u"settingsScreen"_s);
            QVERIFY(loggedIn(app.container->read(authControllerProvider)));
            return;
        }
        QTRY_COMPARE(app.container->read(routerProvider).location(), u"/auth"_s);
        QCOMPARE(m_server->count("DELETE", u"/v1/me"_s), 1);
    }

    // The switch shows what the service stored: a refused change leaves it where it was.
    void marketingSwitch_data() {
        QTest::addColumn<HttpResponse>("answer");
        QTest::addColumn<bool>("checked");
        QTest::newRow("accepted") << HttpResponse::json(200, QJsonObject{}) << true;
        QTest::newRow("refused") << HttpResponse::error(503, u"error"_s) << false;
    }
    void marketingSwitch() {
        QFETCH(HttpResponse, answer);
        QFETCH(bool, checked);

        m_server->route("PUT", u"/v1/me/notifications"_s,
                        [answer](const HttpRequest&) { return answer; });
        UiApp app;
        openSettings(app, member());
        QQuickItem* toggle = app.find(u"marketingSwitch"_s);
        QVERIFY(!toggle->property("checked").toBool());
        app.click(toggle);
        QTRY_COMPARE(m_server->count("PUT", u"/v1/me/notifications"_s), 1);
        QTRY_COMPARE(toggle->property("checked").toBool(), checked);
        if (!checked) {
            auto* snack = app.window->findChild<QQuickItem*>(u"snackBar"_s);
            QTRY_VERIFY(snack->isVisible());
            QVERIFY(!toggle->property("checked").toBool());
        }
    }
};

QTEST_MAIN(TestUiSettings)
#include "tst_ui_settings.moc"

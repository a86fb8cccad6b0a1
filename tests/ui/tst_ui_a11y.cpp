#include "accessibility_walk.h"
#include "shell_harness.h"

#include "app/qml/screen_loader.h"
#include "app/router/router_provider.h"
#include "app/router/routes.h"
#include "app/strings/strings.h"
#include "core/auth/auth_controller.h"
#include "core/storage/preferences.h"
#include "core/storage/secure_store.h"
#include "support/await.h"
#include "support/client_test.h"
#include "support/fake_secure_storage.h"
#include "support/https_test_server.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QLocale>
#include <QQmlComponent>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace tolvane;
using namespace tolvane::test;

namespace {

void setLanguage(const QString& tag) {
    Str::setPreferredLanguagesSource([tag] { return QStringList{tag}; });
}

// What the system sends when its language changes.
void announceLocaleChange() {
    QEvent change(QEvent::LocaleChange);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &change);
}

qreal sceneCentreX(const QQuickItem* item) {
    return item->mapToScene(QPointF(item->width() / 2, 0)).x();
}

} // namespace

// Every screen for every user: names a screen reader can speak, layouts that mirror for
// right-to-left languages, and texts that follow a change of language.
class TestUiAccessibility : public ClientTest {
    Q_OBJECT

    // Signed out with the first-run screens done and a code request that succeeds: the gates
    // lead to the sign-in screen.
    void readyForSignIn() {
        await(SecureStore::instance().setOnboardingDone());
        await(SecureStore::instance().setPrivacyNoticeAccepted());
        m_server->route("POST", u"/v1/auth/otp/request"_s,
                        [](const HttpRequest&) { return HttpResponse::json(200, QJsonObject{}); });
    }

    // From the sign-in screen to the code screen by typing an address.
    static bool reachCode(UiApp& app, const QString& email) {
        if (!app.reach(u"authScreen"_s))
            return false;
        QQuickItem* field = app.find(u"emailField"_s);
        app.click(field);
        if (!QTest::qWaitFor([&] { return field->hasActiveFocus(); }))
            return false;
        app.type(email);
        QTest::keyClick(app.window, Qt::Key_Return);
        return QTest::qWaitFor([&] { return app.currentScreenName() == u"codeScreen"_s; }) &&
               QTest::qWaitFor([&] { return app.settled(); });
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(setUpService()); }

    void init() {
        FakeSecureStorage::install();
        openPreferences()->clear();
        m_server->clearRoutes();
        m_server->clearRequests();
        setLanguage(u"en-US"_s);
        Str::applyPreferredLocales();
    }

    // Every view the route table names, as it first shows, in a left-to-right and a
    // right-to-left language: a screen added to the table is walked without a change here.
    void everyScreenNamesItsControls_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("module");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("location");
        QTest::addColumn<bool>("fromSettings");
        QSet<QString> seen;
        for (const QString& language : {u"en-US"_s, u"ar"_s}) {
            for (const RouteDefinition& route : routeTable()) {
                const QString key = route.view.module + route.view.type +
                                    (route.fromSettings ? u"+"_s : u""_s) + language;
                if (seen.contains(key))
                    continue;
                seen.insert(key);
                QTest::addRow("%s %s", qPrintable(language), qPrintable(route.pattern))
                    << language << route.view.module << route.view.type << route.pattern
                    << route.fromSettings;
            }
        }
    }

    void everyScreenNamesItsControls() {
        QFETCH(QString, language);
        QFETCH(QString, module);
        QFETCH(QString, type);
        QFETCH(QString, location);
        QFETCH(bool, fromSettings);
        setLanguage(language);
        Str::applyPreferredLocales();

        state::Container container;
        state::Container::setScope(&container);
        const auto unscope = qScopeGuard([] { state::Container::setScope(nullptr); });
        container.set(pendingEmailProvider, std::optional<QString>(u"you@example.com"_s));
        QQmlEngine engine;
        prepareQmlEngine(engine);
        QQmlComponent component(&engine);
        component.setData(R"(import QtQuick
import Tolvane
AppWindow {
    id: window
    required property string module
    required property string type
    required property var offered
    visible: true
    LayoutMirroring.enabled: Str.rightToLeft
    LayoutMirroring.childrenInherit: true
    ScreenLoader {
        anchors.fill: parent
        module: window.module
        type: window.type
        offered: window.offered
    }
})",
                          QUrl(u"walk.qml"_s));
        const QVariantMap offered{{u"location"_s, location}, {u"fromSettings"_s, fromSettings}};
        std::unique_ptr<QObject> root(component.createWithInitialProperties(
            {{u"module"_s, module}, {u"type"_s, type}, {u"offered"_s, offered}}));
        auto* window = qobject_cast<QQuickWindow*>(root.get());
        QVERIFY2(window, qPrintable(component.errorString()));
        auto* loader = window->findChild<ScreenLoader*>();
        QVERIFY(loader);
        QTRY_VERIFY(loader->item());
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // Screens that load something show their answer (here mostly a failure) a little later.
        QTest::qWait(300);

        const QStringList faults = unnamedControls(loader->item());
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u"\n"_s)));
    }

    // The walk itself tells a named control from an unnamed one, a field named only by its example
    // from one named by its purpose, and a tappable tile with a name from one without.
    void walkFindsUnnamedControls_data() {
        QTest::addColumn<QByteArray>("qml");
        QTest::addColumn<int>("faults");
        // clang-format off
        QTest::newRow("button with text")      << "Button { text: \"Go\" }"_ba << 0;
        QTest::newRow("icon-only button")      << "ToolButton { icon.name: \"close\" }"_ba << 1;
        QTest::newRow("named icon button")     << "ToolButton { Accessible.name: \"Close\" }"_ba << 0;
        QTest::newRow("field by its example")  << "TextField { placeholderText: \"you@example.com\" }"_ba << 1;
        QTest::newRow("field named as its hint") << "TextField { placeholderText: \"Search\"; Accessible.name: \"Search\" }"_ba << 0;
        QTest::newRow("field by its purpose")  << "TextField { placeholderText: \"x\"; Accessible.name: \"Email\" }"_ba << 0;
        QTest::newRow("bare text input")       << "TextInput { width: 10; height: 10 }"_ba << 1;
        QTest::newRow("switch with text")      << "Switch { text: \"Alerts\" }"_ba << 0;
        QTest::newRow("tile without role")     << "Rectangle { width: 9; height: 9; MouseArea { anchors.fill: parent; onClicked: {} } }"_ba << 1;
        QTest::newRow("tile with role, name")  << "Rectangle { width: 9; height: 9; Accessible.role: Accessible.Button; Accessible.name: \"Paris\"; MouseArea { anchors.fill: parent; onClicked: {} } }"_ba << 0;
        QTest::newRow("tile with role only")   << "Rectangle { width: 9; height: 9; Accessible.role: Accessible.Button; TapHandler { onTapped: {} } }"_ba << 1;
        QTest::newRow("area that only blocks") << "MouseArea { width: 9; height: 9; hoverEnabled: true }"_ba << 0;
        QTest::newRow("hidden button")         << "ToolButton { visible: false }"_ba << 0;
        QTest::newRow("faded-out button")      << "ToolButton { opacity: 0 }"_ba << 0;
        // clang-format on
    }

    void walkFindsUnnamedControls() {
        QFETCH(QByteArray, qml);
        QFETCH(int, faults);
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData(
            "import QtQuick\nimport QtQuick.Controls\nItem { width: 100; height: 100\n" + qml +
                "\n}",
            QUrl(u"walk.qml"_s));
        std::unique_ptr<QObject> root(component.create());
        auto* item = qobject_cast<QQuickItem*>(root.get());
        QVERIFY2(item, qPrintable(component.errorString()));
        const QStringList found = unnamedControls(item);
        QVERIFY2(found.size() == faults, qPrintable(found.join(u"\n"_s)));
    }

    // In Arabic the top bar's back control stands in the right half, the e-mail field's icon
    // right of the address, "skip" on the left, and the code boxes still read left to right.
    void mirrorsForRightToLeft_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("mirrored");
        QTest::newRow("English") << u"en-US"_s << false;
        QTest::newRow("Arabic") << u"ar-EG"_s << true;
    }

    void mirrorsForRightToLeft() {
        QFETCH(QString, language);
        QFETCH(bool, mirrored);
        setLanguage(language);
        Str::applyPreferredLocales();
        m_server->route("POST", u"/v1/auth/otp/request"_s,
                        [](const HttpRequest&) { return HttpResponse::json(200, QJsonObject{}); });
        UiApp app;
        QVERIFY(app.window);
        const qreal middle = app.window->width() / 2.0;

        QTRY_COMPARE(app.currentScreenName(), u"onboardingScreen"_s);
        QVERIFY(QTest::qWaitForWindowExposed(app.window));
        QTRY_VERIFY(app.settled());
        QQuickItem* skip = app.find(u"skipButton"_s);
        QCOMPARE(sceneCentreX(skip) < middle, mirrored);
        app.click(skip);
        QTRY_COMPARE(app.currentScreenName(), u"privacyNoticeScreen"_s);
        app.click(app.find(u"privacyContinue"_s));

        QVERIFY(app.reach(u"authScreen"_s));
        QQuickItem* field = app.find(u"emailField"_s);
        app.click(field);
        QTRY_VERIFY(field->hasActiveFocus());
        app.type(u"a@b.co"_s);
        const qreal textLeft =
            field->mapToScene(QPointF(field->property("leftPadding").toReal(), 0)).x();
        const qreal textRight = textLeft + field->property("contentWidth").toReal();
        const QQuickItem* icon = app.find(u"emailIcon"_s);
        const qreal iconLeft = icon->mapToScene(QPointF(0, 0)).x();
        const qreal iconRight = icon->mapToScene(QPointF(icon->width(), 0)).x();
        if (mirrored)
            QVERIFY2(iconLeft >= textRight,
                     qPrintable(u"icon %1, text ends %2"_s.arg(iconLeft).arg(textRight)));
        else
            QVERIFY2(iconRight <= textLeft,
                     qPrintable(u"icon %1, text starts %2"_s.arg(iconRight).arg(textLeft)));
        QTest::keyClick(app.window, Qt::Key_Return);

        QTRY_COMPARE(app.currentScreenName(), u"codeScreen"_s);
        QTRY_VERIFY(app.settled());
        QCOMPARE(sceneCentreX(app.find(u"topBarLeading"_s)) > middle, mirrored);
        for (int i = 1; i < 6; ++i) {
            const QQuickItem* before = findItem(app.currentScreen(), u"codeBox%1"_s.arg(i - 1));
            const QQuickItem* after = findItem(app.currentScreen(), u"codeBox%1"_s.arg(i));
            QVERIFY(before && after);
            QCOMPARE_LT(sceneCentreX(before), sceneCentreX(after));
        }
    }

    // A change of the system's language reaches the catalogue, the formatting locale, the
    // window's direction and the texts the code screen builds with arguments.
    void languageChangeReachesEveryText() {
        readyForSignIn();
        UiApp app;
        QVERIFY(app.window);
        QVERIFY(reachCode(app, u"a@example.com"_s));
        QQuickItem* sentTo = app.find(u"codeSentTo"_s);
        QQuickItem* resend = app.find(u"resendButton"_s);
        QCOMPARE(sentTo->property("text").toString(), Str::codeSentTo(u"a@example.com"_s));

        const QString english = Str::codeSentTo(u"a@example.com"_s);
        setLanguage(u"de-DE"_s);
        announceLocaleChange();
        QCOMPARE(Str::formattingLocale(), u"de"_s);
        QCOMPARE(QLocale().language(), QLocale::German);
        QVERIFY(Str::codeSentTo(u"a@example.com"_s) != english);
        QCOMPARE(sentTo->property("text").toString(), Str::codeSentTo(u"a@example.com"_s));
        const QObject* screenState = nullptr;
        for (QObject* o : app.currentScreen()->findChildren<QObject*>()) {
            if (o->inherits("tolvane::CodeScreenState"))
                screenState = o;
        }
        QVERIFY(screenState);
        // Read together, so that a tick between the two reads does not count.
        QTRY_COMPARE(resend->property("text").toString(),
                     Str::resendIn(screenState->property("secondsLeft").toInt()));
        QVERIFY(sceneCentreX(app.find(u"topBarLeading"_s)) < app.window->width() / 2.0);

        setLanguage(u"ar"_s);
        announceLocaleChange();
        QCOMPARE(QGuiApplication::layoutDirection(), Qt::RightToLeft);
        QTRY_VERIFY(sceneCentreX(app.find(u"topBarLeading"_s)) > app.window->width() / 2.0);
        QCOMPARE(sentTo->property("text").toString(), Str::codeSentTo(u"a@example.com"_s));
    }

    // The boxes shake once when an error appears; the countdown and typing while it stays do
    // not shake them again, and the next refused code does.
    void codeBoxesShakeOncePerError() {
        readyForSignIn();
        m_server->route("POST", u"/v1/auth/otp/verify"_s, [](const HttpRequest&) {
            return HttpResponse::json(401, QJsonObject{{u"error"_s, u"invalid_code"_s}});
        });
        UiApp app;
        QVERIFY(app.window);
        QVERIFY(reachCode(app, u"a@example.com"_s));
        QObject* shake = app.currentScreen()->findChild<QObject*>(u"codeShake"_s);
        QVERIFY(shake);
        QSignalSpy started(shake, SIGNAL(started()));
        QQuickItem* error = app.find(u"codeError"_s);
        QQuickItem* resend = app.find(u"resendButton"_s);

        QTRY_VERIFY(app.find(u"codeField"_s)->hasActiveFocus());
        app.type(u"111111"_s);
        QTRY_VERIFY(UiApp::shown(error));
        QCOMPARE(started.size(), 1);

        const QString countdown = resend->property("text").toString();
        QTRY_VERIFY(resend->property("text").toString() != countdown); // a tick
        app.type(u"2"_s);
        QTRY_COMPARE(app.find(u"codeField"_s)->property("text").toString(), u"2"_s);
        QVERIFY(UiApp::shown(error));
        QCOMPARE(started.size(), 1);

        app.type(u"22222"_s);
        QTRY_COMPARE(m_server->count("POST", u"/v1/auth/otp/verify"_s), 2);
        QTRY_COMPARE(started.size(), 2);
    }
};

QTEST_MAIN(TestUiAccessibility)
#include "tst_ui_a11y.moc"

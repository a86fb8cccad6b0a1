#include "shell_harness.h"

#include "app/router/router_provider.h"
#include "app/strings/strings.h"
#include "core/locations/locations_providers.h"
#include "core/storage/preferences.h"
#include "core/storage/secure_store.h"
#include "core/vpn/vpn_controller.h"
#include "features/home/home_screen_state.h"
#include "support/await.h"
#include "support/blackhole_listener.h"
#include "support/client_test.h"
#include "support/fake_secure_storage.h"
#include "support/first_run.h"
#include "support/https_test_server.h"
#include "support/ping_target.h"
#include "support/quick_controller.h"
#include "support/sign_in_session.h"

#include <QAccessible>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tolvane;
using namespace tolvane::test;

namespace {

const QString kSession = u"/v1/vpn/session"_s;

QJsonObject location(const QString& id, const QString& city, const QString& code,
                     const QString& country, quint16 pingPort) {
    return {{u"id"_s, id},
            {u"city"_s, city},
            {u"countryCode"_s, code},
            {u"countryName"_s, country},
            {u"serversOnline"_s, 2},
            {u"pingIp"_s, u"127.0.0.1"_s},
            {u"pingPort"_s, pingPort}};
}

// The service's answer to a session request, for the location asked for.
QJsonObject sessionFor(const HttpRequest& request) {
    return {{u"endpointHost"_s, u"127.0.0.1"_s},
            {u"serverPublicKey"_s, QString::fromLatin1(QByteArray(32, 'k').toBase64())},
            {u"assignedIp"_s, u"10.64.0.7"_s},
            {u"locationId"_s, request.json().value(u"locationId"_s)},
            {u"city"_s, u"Amsterdam"_s},
            {u"countryCode"_s, u"NL"_s},
            {u"countryName"_s, u"Netherlands"_s}};
}

QString text(const QQuickItem* item) {
    return item ? item->property("text").toString() : QString();
}

} // namespace

// The home screen in the real shell, over the real controllers, the service on loopback and a
// tunnel component that runs nothing.
class TestUiHome : public ClientTest {
    Q_OBJECT

    PingTarget m_pingTarget;

    // A guest start from the sign-in screen, ending on the home screen.
    bool startAsGuest(UiApp& app) {
        if (!app.reach(u"authScreen"_s))
            return false;
        app.click(app.find(u"continue-as-guest"_s));
        return app.reach(u"homeScreen"_s);
    }

    // Session requests as "POST <locationId>" and "DELETE".
    QStringList sessionRequests() const {
        QStringList out;
        for (const HttpRequest& r : m_server->requests()) {
            if (r.path != kSession || r.method == "GET")
                continue;
            out << (r.method == "POST" ? u"POST "_s + r.json().value(u"locationId"_s).toString()
                                       : QString::fromLatin1(r.method));
        }
        return out;
    }

    void answerSessions(std::chrono::milliseconds after = 0ms) {
        m_server->route("POST", kSession, [after](const HttpRequest& r) {
            return HttpResponse::json(200, sessionFor(r)).after(after);
        });
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(setUpService());
        QVERIFY(m_pingTarget.listen());
        VpnController::setDefaultOptions(quickControllerOptions());
    }

    void init() {
        useEnglish();
        freshInstallPastFirstRun();
        installFakeTunnel();
        m_server->clearRoutes();
        m_server->clearRequests();
        m_server->route("POST", u"/v1/auth/guest"_s, [](const HttpRequest&) {
            return HttpResponse::json(200, signInSession(u"g1"_s, true));
        });
        const quint16 ping = m_pingTarget.serverPort();
        m_server->route("GET", u"/v1/locations"_s, [ping](const HttpRequest&) {
            return HttpResponse::json(
                200, QJsonObject{
                         {u"locations"_s, QJsonArray{location(u"nl-ams"_s, u"Amsterdam"_s, u"NL"_s,
                                                              u"Netherlands"_s, ping)}}});
        });
        m_server->route("DELETE", kSession,
                        [](const HttpRequest&) { return HttpResponse::empty(); });
        answerSessions();
    }

    // A tap shows the way through connecting to connected, with the time running and the
    // traffic line; the next tap disconnects.
    void connectAndDisconnect() {
        answerSessions(400ms); // long enough to see it connecting
        UiApp app;
        QVERIFY(startAsGuest(app));
        QCOMPARE(text(app.find(u"connectLabel"_s)), Str::quickConnect());
        QCOMPARE(text(app.find(u"connectHint"_s)), Str::fastestServer());
        QCOMPARE(text(app.find(u"statusLabel"_s)), Str::notProtected());
        QVERIFY(!UiApp::shown(app.find(u"dataSummary"_s)));
        // Measured before the tap: the quick connect takes the quickest location.
        QTRY_VERIFY(app.container->read(latencyProvider).hasValue());

        QElapsedTimer sinceTap;
        sinceTap.start();
        app.click(app.find(u"connectButton"_s));
        QTRY_COMPARE(text(app.find(u"statusLabel"_s)), Str::connecting());
        QCOMPARE(text(app.find(u"connectLabel"_s)), Str::connecting());
        QVERIFY(UiApp::shown(app.find(u"progressRing"_s)));

        QTRY_COMPARE(text(app.find(u"statusLabel"_s)), Str::protectedLabel());
        QVERIFY(UiApp::shown(app.find(u"connectedContent"_s)));
        QVERIFY(!UiApp::shown(app.find(u"progressRing"_s)));
        // The time runs from the connect: never more than the time since the tap, and later
        // more than at first. (How many seconds the check comes after the connect depends on
        // how busy the machine is.)
        QQuickItem* elapsed = app.find(u"elapsedTime"_s);
        const auto shownSeconds = [&] {
            const QStringList parts = text(elapsed).remove(u'\u200E').split(u':');
            int seconds = 0;
            for (const QString& part : parts)
                seconds = seconds * 60 + part.toInt();
            return parts.size() >= 2 ? seconds : -1;
        };
        const int first = shownSeconds();
        QVERIFY2(first >= 0 && first * 1000 <= sinceTap.elapsed(), qPrintable(text(elapsed)));
        QTRY_VERIFY_WITH_TIMEOUT(shownSeconds() > first, 5000);
        QVERIFY2(shownSeconds() * 1000 <= sinceTap.elapsed(), qPrintable(text(elapsed)));
        QVERIFY(UiApp::shown(app.find(u"dataSummary"_s)));
        QCOMPARE(text(app.find(u"dataSummary"_s)), u"\u200E↓ 0 B   ·   ↑ 0 B"_s);
        QCOMPARE(text(app.find(u"locationLabel"_s)), u"Amsterdam, Netherlands"_s);
        QCOMPARE(sessionRequests(), QStringList{u"POST nl-ams"_s});

        app.click(app.find(u"connectButton"_s));
        QTRY_COMPARE(text(app.find(u"statusLabel"_s)), Str::notProtected());
        QCOMPARE(sessionRequests(), (QStringList{u"POST nl-ams"_s, u"DELETE"_s}));
        QVERIFY(!UiApp::shown(app.find(u"dataSummary"_s)));
        // The connect made Amsterdam the last location.
        QTRY_VERIFY(UiApp::shown(app.find(u"lastConnectedCard"_s)));
        QCOMPARE(text(app.find(u"lastConnectedLabel"_s)), u"Amsterdam, Netherlands"_s);
    }

    // A full server: its message on the card; the card's button asks for the same location
    // again, and connects.
    void serverFullThenRetry() {
        m_server->route("POST", kSession, [](const HttpRequest&) {
            return HttpResponse::error(503, u"server_full"_s);
        });
        UiApp app;
        QVERIFY(startAsGuest(app));
        QTRY_VERIFY(app.container->read(latencyProvider).hasValue());
        app.click(app.find(u"connectButton"_s));

        QTRY_VERIFY(UiApp::shown(app.find(u"errorCard"_s)));
        QCOMPARE(text(app.find(u"errorMessage"_s)), Str::noServers());
        QCOMPARE(text(app.find(u"errorButton"_s)), Str::retry());
        QCOMPARE(text(app.find(u"connectLabel"_s)), Str::tryAgain());
        QCOMPARE(text(app.find(u"statusLabel"_s)), Str::notProtected());

        answerSessions();
        app.click(app.find(u"errorButton"_s));
        QTRY_COMPARE(text(app.find(u"statusLabel"_s)), Str::protectedLabel());
        QVERIFY(!UiApp::shown(app.find(u"errorCard"_s)));
        QCOMPARE(sessionRequests(), (QStringList{u"POST nl-ams"_s, u"POST nl-ams"_s}));
    }

    // The last-connected card goes the moment a connect starts, before any answer.
    void lastConnectedCardGoesOnConnect() {
        await(SecureStore::instance().setLastLocation(
            VpnLocation(u"jp-tyo"_s, u"JP"_s, u"Japan"_s, u"Tokyo"_s, 2).toJson()));
        answerSessions(1s);
        UiApp app;
        QVERIFY(startAsGuest(app));
        QQuickItem* card = app.find(u"lastConnectedCard"_s);
        QTRY_VERIFY(UiApp::shown(card));
        QCOMPARE(text(app.find(u"lastConnectedLabel"_s)), u"Tokyo, Japan"_s);

        app.click(app.find(u"connectButton"_s));
        QTRY_COMPARE(text(app.find(u"statusLabel"_s)), Str::connecting());
        QVERIFY(!UiApp::shown(card));
        QCOMPARE(m_server->count("POST", kSession), 0); // still before the session request
        QTRY_COMPARE(text(app.find(u"statusLabel"_s)), Str::protectedLabel());
    }

    // A connect made from the locations screen (a pick while connected) is the one the card
    // names afterwards, not the one before it.
    void lastConnectedCardFollowsAPickWhileConnected() {
        await(SecureStore::instance().setLastLocation(
            VpnLocation(u"jp-tyo"_s, u"JP"_s, u"Japan"_s, u"Tokyo"_s, 2).toJson()));
        // Frankfurt gets no latency: the quick connect goes to Amsterdam.
        const quint16 ping = m_pingTarget.serverPort();
        const quint16 refusing = refusingPort();
        m_server->route("GET", u"/v1/locations"_s, [ping, refusing](const HttpRequest&) {
            return HttpResponse::json(
                200, QJsonObject{
                         {u"locations"_s, QJsonArray{location(u"nl-ams"_s, u"Amsterdam"_s, u"NL"_s,
                                                              u"Netherlands"_s, ping),
                                                     location(u"de-fra"_s, u"Frankfurt"_s, u"DE"_s,
                                                              u"Germany"_s, refusing)}}});
        });
        m_server->route("POST", kSession, [](const HttpRequest& r) {
            QJsonObject answer = sessionFor(r);
            if (r.json().value(u"locationId"_s) == u"de-fra"_s) {
                answer.insert(u"city"_s, u"Frankfurt"_s);
                answer.insert(u"countryCode"_s, u"DE"_s);
                answer.insert(u"countryName"_s, u"Germany"_s);
            }
            return HttpResponse::json(200, answer);
        });
        UiApp app;
        QVERIFY(startAsGuest(app));
        QTRY_VERIFY(app.container->read(latencyProvider).hasValue());
        app.click(app.find(u"connectButton"_s));
        QTRY_COMPARE(text(app.find(u"statusLabel"_s)), Str::protectedLabel());

        app.click(app.find(u"locationCard"_s));
        QVERIFY(app.reach(u"locationsScreen"_s));
        QQuickItem* frankfurt = nullptr;
        QTRY_VERIFY((frankfurt = findItem(app.currentScreen(), u"tile:de-fra"_s)));
        app.click(frankfurt);
        QVERIFY(app.reach(u"homeScreen"_s));
        QTRY_COMPARE(sessionRequests(),
                     (QStringList{u"POST nl-ams"_s, u"DELETE"_s, u"POST de-fra"_s}));
        QTRY_COMPARE(text(app.find(u"statusLabel"_s)), Str::protectedLabel());
        QCOMPARE(text(app.find(u"locationLabel"_s)), u"Frankfurt, Germany"_s);

        app.click(app.find(u"connectButton"_s));
        QTRY_COMPARE(text(app.find(u"statusLabel"_s)), Str::notProtected());
        QTRY_VERIFY(UiApp::shown(app.find(u"lastConnectedCard"_s)));
        QCOMPARE(text(app.find(u"lastConnectedLabel"_s)), u"Frankfurt, Germany"_s);
    }

    // The card replays the last location: it becomes the choice and the tunnel goes there.
    void lastConnectedCardReconnects() {
        await(SecureStore::instance().setLastLocation(
            VpnLocation(u"jp-tyo"_s, u"JP"_s, u"Japan"_s, u"Tokyo"_s, 2).toJson()));
        UiApp app;
        QVERIFY(startAsGuest(app));
        QTRY_VERIFY(UiApp::shown(app.find(u"lastConnectedCard"_s)));
        app.click(app.find(u"lastConnectedCard"_s));
        QTRY_COMPARE(text(app.find(u"statusLabel"_s)), Str::protectedLabel());
        QCOMPARE(sessionRequests(), QStringList{u"POST jp-tyo"_s});
        QCOMPARE(text(app.find(u"locationLabel"_s)), u"Tokyo, Japan"_s);
    }

    void cardsAndSettingsNavigate() {
        UiApp app;
        QVERIFY(startAsGuest(app));
        QCOMPARE(text(app.find(u"locationLabel"_s)), Str::chooseLocation());
        app.click(app.find(u"locationCard"_s));
        QTRY_COMPARE(app.container->read(routerProvider).location(), u"/locations"_s);
        QCOMPARE(app.container->read(routerProvider).locations(),
                 (QStringList{u"/home"_s, u"/locations"_s}));

        app.container->read(routerProvider).pop();
        QTRY_COMPARE(app.currentScreenName(), u"homeScreen"_s);
        app.click(app.find(u"settingsButton"_s));
        QTRY_COMPARE(app.container->read(routerProvider).location(), u"/settings"_s);
    }

    // Where the platform can refuse, the sheet explains first: "not now" sends nothing,
    // "continue" connects.
    void consentSheet() {
        UiApp app;
        QVERIFY(startAsGuest(app));
        app.container->set(vpnPermissionQueryProvider,
                           VpnPermissionQuery([]() -> QCoro::Task<bool> { co_return false; }));
        QObject* sheet = app.currentScreen()->findChild<QObject*>(u"consentSheet"_s);
        QVERIFY(sheet);

        app.click(app.find(u"connectButton"_s));
        QTRY_VERIFY(sheet->property("opened").toBool());
        auto* notNow = sheet->findChild<QQuickItem*>(u"consentNotNow"_s);
        QVERIFY(notNow);
        app.click(notNow);
        QTRY_VERIFY(!sheet->property("visible").toBool());
        QCOMPARE(text(app.find(u"statusLabel"_s)), Str::notProtected());
        QCOMPARE(m_server->count("POST", kSession), 0);

        app.click(app.find(u"connectButton"_s));
        QTRY_VERIFY(sheet->property("opened").toBool());
        app.click(sheet->findChild<QQuickItem*>(u"consentContinue"_s));
        QTRY_COMPARE(text(app.find(u"statusLabel"_s)), Str::protectedLabel());
        QCOMPARE(m_server->count("POST", kSession), 1);
    }

    // At most 520 wide and centred; the free height split evenly above the button and above
    // the cards; a window too small scrolls instead of squeezing.
    void layout() {
        UiApp app;
        QVERIFY(startAsGuest(app));
        QQuickItem* card = app.find(u"locationCard"_s);
        QQuickItem* screen = app.currentScreen();
        const QRectF cardRect = card->mapRectToItem(screen, card->boundingRect());
        QVERIFY2(cardRect.width() <= 520, qPrintable(QString::number(cardRect.width())));
        QCOMPARE(qRound(cardRect.center().x()), qRound(screen->width() / 2));
        const qreal above = app.find(u"gapAboveButton"_s)->height();
        QVERIFY(above > 16);
        // An odd free height leaves one pixel to one of the two.
        const qreal below = app.find(u"gapAboveCards"_s)->height();
        QVERIFY2(qAbs(above - below) <= 1, qPrintable(u"%1 / %2"_s.arg(above).arg(below)));
        // The last card ends at the bottom margin: the column fills the height.
        QCOMPARE(qRound(cardRect.bottom()), qRound(screen->height() - 24));

        app.window->resize(360, 420);
        auto* scroller = screen->findChild<QQuickItem*>(u"homeScroller"_s);
        QVERIFY(scroller);
        QTRY_VERIFY(scroller->property("contentHeight").toReal() > scroller->height());
        QCOMPARE(qRound(card->mapRectToItem(screen, card->boundingRect()).width()), 360 - 40);
    }

    // Arabic mirrors the screen: the settings at the left, the card's chevron at the left of
    // its label; the connected time stays left to right.
    void mirrorsForArabic() {
        Str::setPreferredLanguagesSource([] { return QStringList{u"ar"_s}; });
        UiApp app;
        QVERIFY(startAsGuest(app));
        QQuickItem* screen = app.currentScreen();
        const auto centreX = [&](const char* name) {
            QQuickItem* item = app.find(QString::fromLatin1(name));
            return item->mapToItem(screen, QPointF(item->width() / 2, 0)).x();
        };
        QVERIFY(centreX("settingsButton") < screen->width() / 2);
        QVERIFY(centreX("locationLabel") > centreX("locationChevron"));
        QCOMPARE(text(app.find(u"connectLabel"_s)), Str::quickConnect());

        app.click(app.find(u"connectButton"_s));
        QTRY_COMPARE(text(app.find(u"statusLabel"_s)), Str::protectedLabel());
        QVERIFY(text(app.find(u"elapsedTime"_s)).startsWith(u"\u200E"_s));
    }

    // Every button a user can reach says what it is, in each of the screen's looks.
    void everyButtonHasAName() {
        await(SecureStore::instance().setLastLocation(
            VpnLocation(u"jp-tyo"_s, u"JP"_s, u"Japan"_s, u"Tokyo"_s, 2).toJson()));
        m_server->route("POST", kSession, [](const HttpRequest&) {
            return HttpResponse::error(503, u"server_full"_s);
        });
        UiApp app;
        QVERIFY(startAsGuest(app));
        QTRY_VERIFY(UiApp::shown(app.find(u"lastConnectedCard"_s)));
        QCOMPARE(unnamedButtons(app.currentScreen()), QStringList());
        app.click(app.find(u"connectButton"_s));
        QTRY_VERIFY(UiApp::shown(app.find(u"errorCard"_s)));
        QCOMPARE(unnamedButtons(app.currentScreen()), QStringList());
        answerSessions();
        app.click(app.find(u"errorButton"_s));
        QTRY_COMPARE(text(app.find(u"statusLabel"_s)), Str::protectedLabel());
        QCOMPARE(unnamedButtons(app.currentScreen()), QStringList());
    }

private:
    // The visible items under `root` that present themselves as buttons and have no name.
    static QStringList unnamedButtons(QQuickItem* root) {
        QStringList unnamed;
        int buttons = 0;
        const QList<QQuickItem*> items = root->findChildren<QQuickItem*>();
        for (QQuickItem* item : items) {
            if (!item->isVisible())
                continue;
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(item);
            if (!accessible || accessible->role() != QAccessible::Button)
                continue;
            ++buttons;
            if (accessible->text(QAccessible::Name).trimmed().isEmpty())
                unnamed << item->objectName() + u' ' +
                               QString::fromLatin1(item->metaObject()->className());
        }
        if (buttons < 3)
            unnamed << u"(only %1 buttons found)"_s.arg(buttons);
        return unnamed;
    }
};

QTEST_MAIN(TestUiHome)
#include "tst_ui_home.moc"

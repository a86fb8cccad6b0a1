#include "shell_harness.h"

#include "app/router/router_provider.h"
#include "app/strings/strings.h"
#include "core/auth/auth_controller.h"
#include "core/locations/locations_providers.h"
#include "core/storage/preferences.h"
#include "core/storage/secure_store.h"
#include "support/await.h"
#include "support/client_test.h"
#include "support/fake_secure_storage.h"
#include "support/first_run.h"
#include "support/https_test_server.h"
#include "support/sign_in_session.h"

#include <QAccessible>
#include <QJsonArray>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace tolvane;
using namespace tolvane::test;

namespace {

const QString kLocations = u"/v1/locations"_s;

QString accessibleName(QQuickItem* item) {
    QAccessibleInterface* face = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
    return face ? face->text(QAccessible::Name) : QString();
}

// Visible controls a person can operate that assistive technology would announce without a name.
void collectUnnamedControls(QQuickItem* item, QStringList& unnamed) {
    if (!item->isVisible())
        return;
    if (QAccessibleInterface* face = QAccessible::queryAccessibleInterface(item)) {
        const QAccessible::Role role = face->role();
        const bool operable = role == QAccessible::Button || role == QAccessible::EditableText ||
                              role == QAccessible::CheckBox;
        if (operable && face->text(QAccessible::Name).trimmed().isEmpty())
            unnamed << item->objectName() + u" ("_s +
                           QString::fromLatin1(item->metaObject()->className()) + u')';
    }
    const QList<QQuickItem*> children = item->childItems();
    for (QQuickItem* child : children)
        collectUnnamedControls(child, unnamed);
}

QJsonObject locationJson(const QString& id, const QString& city, int online, quint16 pingPort) {
    return QJsonObject{{u"id"_s, id},
                       {u"countryCode"_s, id.left(2).toUpper()},
                       {u"countryName"_s, u"Country "_s + id},
                       {u"city"_s, city},
                       {u"serversOnline"_s, online},
                       {u"pingIp"_s, u"127.0.0.1"_s},
                       {u"pingPort"_s, pingPort}};
}

} // namespace

// The locations screen in the real shell, over the in-process service: what a person sees and
// what their taps do.
class TestUiLocations : public ClientTest {
    Q_OBJECT

    QTcpServer m_pingTarget; // every location answers its probe here

    Router& router(UiApp& app) { return app.container->read(routerProvider); }

    void answerLocations() {
        const QJsonArray list{
            locationJson(u"nl-ams"_s, u"Amsterdam"_s, 3, m_pingTarget.serverPort()),
            locationJson(u"de-fra"_s, u"Frankfurt"_s, 0, m_pingTarget.serverPort()),
            locationJson(u"jp-tyo"_s, u"Tokyo"_s, 2, m_pingTarget.serverPort()),
        };
        m_server->route("GET", kLocations, [list](const HttpRequest&) {
            return HttpResponse::json(200, QJsonObject{{u"locations"_s, list}});
        });
    }

    // A signed-in guest on the home screen with the locations screen pushed on top.
    bool openLocations(UiApp& app) {
        if (!app.window || !QTest::qWaitForWindowExposed(app.window))
            return false;
        await(app.container->notifier(authControllerProvider).continueAsGuest());
        router(app).navigate(u"/home"_s);
        router(app).push(u"/locations"_s);
        return QTest::qWaitFor([&] { return app.currentScreenName() == u"locationsScreen"_s; });
    }

    // The list once it shows with its latencies and has finished coming in.
    QQuickItem* shownList(UiApp& app) {
        QQuickItem* list = nullptr;
        const bool ready = QTest::qWaitFor([&] {
            list = findItem(app.currentScreen(), u"locationsList"_s);
            return UiApp::shown(list) && list->property("entering") == false &&
                   app.container->read(latencyProvider).hasValue() && app.settled();
        });
        return ready ? list : nullptr;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(setUpService());
        QVERIFY(m_pingTarget.listen(QHostAddress::LocalHost));
    }

    void init() {
        freshInstallPastFirstRun();
        m_server->clearRoutes();
        m_server->clearRequests();
        m_server->route("POST", u"/v1/auth/guest"_s, [](const HttpRequest&) {
            return HttpResponse::json(200, signInSession(u"g1"_s, true));
        });
    }

    // An offline tile takes no tap; an online one becomes the selection and the screen closes.
    void pickFromTheList() {
        answerLocations();
        UiApp app;
        QVERIFY(openLocations(app));
        QQuickItem* list = shownList(app);
        QVERIFY(list);

        QQuickItem* offline = findItem(list, u"tile:de-fra"_s);
        QVERIFY(UiApp::shown(offline));
        app.click(offline); // a tap is handled before the click returns
        QCOMPARE(app.currentScreenName(), u"locationsScreen"_s);
        QCOMPARE(router(app).location(), u"/locations"_s);
        QVERIFY(!app.container->read(selectedLocationProvider).has_value());

        app.click(findItem(list, u"tile:jp-tyo"_s));
        QTRY_COMPARE(router(app).location(), u"/home"_s);
        QCOMPARE(app.container->read(selectedLocationProvider)->id(), u"jp-tyo"_s);
        QTRY_VERIFY(app.currentScreenName() != u"locationsScreen"_s);

        // Back again: the chosen location carries the selection mark.
        router(app).push(u"/locations"_s);
        QTRY_COMPARE(app.currentScreenName(), u"locationsScreen"_s);
        list = shownList(app);
        QVERIFY(list);
        QVERIFY(UiApp::shown(findItem(findItem(list, u"tile:jp-tyo"_s), u"selectedCheck"_s)));
        QVERIFY(!UiApp::shown(findItem(findItem(list, u"tile:nl-ams"_s), u"selectedCheck"_s)));
    }

    // The tuned card opens with a tap and says so; a search for nothing hides the list with the
    // card, and clearing it brings both back as they were. Every control has a name.
    void tunedCardAndSearch() {
        answerLocations();
        UiApp app;
        QVERIFY(openLocations(app));
        QQuickItem* list = shownList(app);
        QVERIFY(list);

        QQuickItem* card = findItem(list, u"tunedCard"_s);
        QQuickItem* chevron = findItem(card, u"tunedChevron"_s);
        QCOMPARE(accessibleName(chevron), Str::tunedShowDetails());
        QVERIFY(!UiApp::shown(findItem(card, u"tunedDetails"_s)));
        app.click(card);
        QTRY_VERIFY(UiApp::shown(findItem(card, u"tunedDetails"_s)));
        QCOMPARE(accessibleName(chevron), Str::tunedHideDetails());

        QStringList unnamed;
        collectUnnamedControls(app.currentScreen(), unnamed);
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(u", "_s)));

        QQuickItem* search = app.find(u"searchField"_s);
        app.click(search);
        QTRY_VERIFY(search->hasActiveFocus());
        app.type(u"ZZ"_s);
        QTRY_VERIFY(UiApp::shown(app.find(u"noLocationsFound"_s)));
        QVERIFY(!UiApp::shown(card));

        QTest::keyClick(app.window, Qt::Key_Backspace);
        QTest::keyClick(app.window, Qt::Key_Backspace);
        QTRY_VERIFY(UiApp::shown(card));
        QVERIFY(!UiApp::shown(app.find(u"noLocationsFound"_s)));
        QVERIFY(UiApp::shown(findItem(card, u"tunedDetails"_s)));
    }

    // In Arabic a tile reads from the right: flag, then city and country under each other, both
    // starting at the same edge, the quickest mark after the country, the latency at the left.
    void tileMirrorsForArabic() {
        Str::setPreferredLanguagesSource([] { return QStringList{u"ar"_s}; });
        const auto english = qScopeGuard([] { useEnglish(); });
        answerLocations();
        UiApp app;
        QVERIFY(openLocations(app));
        QQuickItem* list = shownList(app);
        QVERIFY(list);

        // Both online locations answer on the same loopback port: either may measure quicker.
        QQuickItem* tile = nullptr;
        for (const QString& id : {u"nl-ams"_s, u"jp-tyo"_s}) {
            QQuickItem* candidate = findItem(list, u"tile:"_s + id);
            if (UiApp::shown(findItem(candidate, u"quickestBadge"_s)))
                tile = candidate;
        }
        QVERIFY(UiApp::shown(tile));
        const auto box = [&](const QString& name) {
            QQuickItem* item = findItem(tile, name);
            return item ? item->mapRectToItem(tile, item->boundingRect()) : QRectF();
        };
        const QRectF flag = box(u"tileFlag"_s), city = box(u"tileCity"_s),
                     country = box(u"tileCountry"_s), quickest = box(u"quickestBadge"_s),
                     latency = box(u"latencyPill"_s);
        QVERIFY(flag.left() > tile->width() / 2);
        QVERIFY(city.right() <= flag.left());
        QCOMPARE(country.right(), city.right());
        QVERIFY(quickest.right() <= country.left());
        QVERIFY(quickest.left() >= latency.right());
    }

    // While the home screen is still, the stack makes the locations screen ahead, hidden; the
    // push then shows that very screen, its list still to come in. Leaving home for another
    // screen drops what was made for it.
    void madeAheadWhileHomeIsStill() {
        answerLocations();
        UiApp app;
        QVERIFY(app.window && QTest::qWaitForWindowExposed(app.window));
        await(app.container->notifier(authControllerProvider).continueAsGuest());
        router(app).navigate(u"/home"_s);
        QVERIFY(app.reach(u"homeScreen"_s));
        QObject* stack = app.window->findChild<QObject*>(u"screenStack"_s);
        QVERIFY(stack);
        const auto ahead = [&] {
            auto* loader = stack->property("ahead").value<QObject*>();
            return loader ? loader->property("item").value<QQuickItem*>() : nullptr;
        };
        QTRY_VERIFY(ahead());
        QQuickItem* made = ahead();
        QCOMPARE(made->objectName(), u"locationsScreen"_s);
        QVERIFY(!made->isVisible());

        router(app).push(u"/locations"_s);
        QTRY_COMPARE(app.currentScreenName(), u"locationsScreen"_s);
        QCOMPARE(app.currentScreen(), made);
        QVERIFY(!stack->property("ahead").value<QObject*>());
        QQuickItem* list = findItem(made, u"locationsList"_s);
        QVERIFY(list);
        QVERIFY(list->property("entering").toBool()); // not played out while hidden
        QCOMPARE(shownList(app), list);

        router(app).pop();
        QVERIFY(app.reach(u"homeScreen"_s));
        QTRY_VERIFY(ahead());
        router(app).push(u"/settings"_s);
        QTRY_COMPARE(app.currentScreenName(), u"settingsScreen"_s);
        QVERIFY(!stack->property("ahead").value<QObject*>());
    }

    void failedListOffersRetry() {
        m_server->route("GET", kLocations,
                        [](const HttpRequest&) { return HttpResponse::error(503, u"down"_s); });
        UiApp app;
        QVERIFY(openLocations(app));
        QTRY_VERIFY(UiApp::shown(app.find(u"locationsError"_s)));

        answerLocations();
        app.click(findItem(app.currentScreen(), u"retryButton"_s));
        QVERIFY(shownList(app));
        QVERIFY(!UiApp::shown(app.find(u"locationsError"_s)));
        QCOMPARE(m_server->count("GET", kLocations), 2);
    }
};

QTEST_MAIN(TestUiLocations)
#include "tst_ui_locations.moc"

#include "shell_harness.h"

#include "app/router/router_provider.h"
#include "core/locations/locations_providers.h"
#include "core/storage/secure_store.h"
#include "core/vpn/vpn_controller.h"
#include "support/await.h"
#include "support/client_test.h"
#include "support/fake_package_info.h"
#include "support/fake_secure_storage.h"
#include "support/fake_tunnel.h"
#include "support/first_run.h"
#include "support/https_test_server.h"
#include "support/ping_target.h"
#include "support/quick_controller.h"

#include <QFontMetricsF>
#include <QJsonArray>
#include <QJsonObject>
#include <QQmlComponent>
#include <QTcpServer>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace tolvane;
using namespace tolvane::test;

namespace {

const QString kSession = u"/v1/vpn/session"_s;

// Counts the connections made to a loopback port of the test's own; answers none.
class CountingListener {
public:
    bool listen() {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                ++connections;
                socket->close();
                socket->deleteLater();
            }
        });
        return m_server.listen(QHostAddress::LocalHost);
    }
    quint16 port() const { return m_server.serverPort(); }
    int connections = 0;

private:
    QTcpServer m_server;
};

// The text items under `root` (a list's rows are no QObject children) that hold `needle`.
void textsHolding(QQuickItem* root, const QString& needle, QList<QQuickItem*>& found) {
    if (!root)
        return;
    const QVariant text = root->property("text");
    if (root->metaObject()->indexOfProperty("textFormat") >= 0 && text.isValid() &&
        text.toString().contains(needle))
        found << root;
    const QList<QQuickItem*> children = root->childItems();
    for (QQuickItem* child : children)
        textsHolding(child, needle, found);
}

} // namespace

// Texts that come from the service or from other installations (location names, device names,
// platforms and versions, the account's address), each one made to look like markup, through
// the real screens: each is shown as it is written, and nothing it names is fetched.
class TestUiOutsideText : public ClientTest {
    Q_OBJECT

    PingTarget m_pingTarget;
    CountingListener m_named;   // the address the outside texts name
    CountingListener m_control; // the address a deliberate image names

    QString m_text; // the row's text, with the listener's port in it

    QStringList m_problems; // texts that were not shown as written

    // Every text item of the screen on top that holds the row's text shows it as written: its
    // natural width is that of the characters themselves, not of what markup would make of them.
    // Those that do not go to m_problems. False when no item holds it (the screen did not show it
    // at all).
    bool showsText(UiApp& app, const QString& where) {
        QList<QQuickItem*> items;
        textsHolding(app.currentScreen(), m_text, items);
        for (QQuickItem* item : std::as_const(items)) {
            const QString text = item->property("text").toString();
            const qreal expected =
                QFontMetricsF(item->property("font").value<QFont>()).horizontalAdvance(text);
            const qreal shown = item->implicitWidth();
            if (qAbs(shown - expected) > 2)
                m_problems << u"%1: \"%2\" is %3 wide, written out %4"_s.arg(where, text)
                                  .arg(shown)
                                  .arg(expected);
        }
        return !items.isEmpty();
    }

    // Nothing the texts named was fetched, and every one was shown as written.
    void checkOutcome(UiApp& app) {
        QVERIFY(imagesSettled(app));
        QCOMPARE(m_named.connections, 0);
        QVERIFY2(m_problems.isEmpty(), qPrintable(m_problems.join(u'\n')));
    }

    // Renders a deliberate image through the same engine and waits until its request arrives:
    // any request the screens' texts made would have arrived before it.
    bool imagesSettled(UiApp& app) {
        QQmlComponent component(app.engine.get());
        component.setData(
            u"import QtQuick\nText { textFormat: Text.RichText; text: '<img "
            u"src=\"http://127.0.0.1:%1/control\" width=4 height=4>' }"_s.arg(m_control.port())
                .toUtf8(),
            QUrl());
        std::unique_ptr<QObject> control(component.create());
        auto* item = qobject_cast<QQuickItem*>(control.get());
        if (!item)
            return false;
        item->setParentItem(app.window->contentItem());
        const int before = m_control.connections;
        return QTest::qWaitFor([&] { return m_control.connections > before; }, 10000);
    }

    void route(bool slotGranted) {
        const QString text = m_text;
        const quint16 ping = m_pingTarget.serverPort();
        QJsonObject me{{u"user"_s, QJsonObject{{u"id"_s, u"u1"_s},
                                               {u"isGuest"_s, false},
                                               {u"email"_s, text + u"@example.com"_s}}}};
        me.insert(u"device"_s, slotGranted ? QJsonValue(QJsonObject{{u"id"_s, u"dev-1"_s}})
                                           : QJsonValue(QJsonValue::Null));
        m_server->route("GET", u"/v1/me"_s,
                        [me](const HttpRequest&) { return HttpResponse::json(200, me); });
        m_server->route("GET", u"/v1/locations"_s, [text, ping](const HttpRequest&) {
            const QJsonObject place{{u"id"_s, u"xx-one"_s},      {u"city"_s, text},
                                    {u"countryCode"_s, u"NL"_s}, {u"countryName"_s, text},
                                    {u"serversOnline"_s, 2},     {u"pingIp"_s, u"127.0.0.1"_s},
                                    {u"pingPort"_s, ping}};
            return HttpResponse::json(200, QJsonObject{{u"locations"_s, QJsonArray{place}}});
        });
        m_server->route("GET", u"/v1/me/devices"_s, [text](const HttpRequest&) {
            const QJsonArray devices{QJsonObject{{u"id"_s, u"dev-1"_s},
                                                 {u"platform"_s, u"windows"_s},
                                                 {u"name"_s, u"This PC"_s},
                                                 {u"current"_s, true}},
                                     QJsonObject{{u"id"_s, u"dev-2"_s},
                                                 {u"platform"_s, u"ios"_s},
                                                 {u"name"_s, text},
                                                 {u"appVersion"_s, text}},
                                     QJsonObject{{u"id"_s, u"dev-3"_s}, {u"platform"_s, text}}};
            return HttpResponse::json(200, QJsonObject{{u"devices"_s, devices}});
        });
        m_server->route("GET", kSession, [](const HttpRequest&) {
            return HttpResponse::error(404, u"no_session"_s);
        });
        m_server->route("POST", kSession, [text](const HttpRequest&) {
            return HttpResponse::json(
                200, QJsonObject{{u"endpointHost"_s, u"127.0.0.1"_s},
                                 {u"serverPublicKey"_s,
                                  QString::fromLatin1(QByteArray(32, 'k').toBase64())},
                                 {u"assignedIp"_s, u"10.64.0.7"_s},
                                 {u"locationId"_s, u"xx-one"_s},
                                 {u"city"_s, text},
                                 {u"countryCode"_s, u"NL"_s},
                                 {u"countryName"_s, text}});
        });
        m_server->route("DELETE", kSession,
                        [](const HttpRequest&) { return HttpResponse::empty(); });
    }

    // The row's text, and a signed-in installation whose last location carries it too.
    void prepare(bool slotGranted) {
        QFETCH(QString, text);
        m_text = text.contains(u"%1"_s) ? text.arg(m_named.port()) : text;
        m_problems.clear();
        freshInstallPastFirstRun();
        installFakeTunnel();
        await(SecureStore::instance().saveTokens(u"access"_s, u"refresh"_s));
        await(SecureStore::instance().setLastLocation(
            VpnLocation(u"xx-two"_s, u"NL"_s, m_text, m_text, 2).toJson()));
        m_server->clearRoutes();
        m_server->clearRequests();
        route(slotGranted);
        m_named.connections = 0;
    }

    static void hostileTexts() {
        QTest::addColumn<QString>("text"); // %1: the port of the listener it names
        QTest::newRow("an image") << u"<img src=\"http://127.0.0.1:%1/x\">"_s;
        QTest::newRow("bold") << u"<b>bold</b>"_s;
        QTest::newRow("an entity") << u"Bosnia &amp; Herzegovina"_s;
        QTest::newRow("a link") << u"<a href=\"http://127.0.0.1:%1/a\">tap</a>"_s;
        QTest::newRow("an image after plain words")
            << u"Paris <img src=\"http://127.0.0.1:%1/y\">"_s;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(setUpService());
        QVERIFY(m_pingTarget.listen());
        QVERIFY(m_named.listen());
        QVERIFY(m_control.listen());
        VpnController::setDefaultOptions(quickControllerOptions());
    }

    void init() {
        useEnglish();
        FakePackageInfo::install();
    }

    // Home (the last location, the chosen one, the connected one), the locations, the
    // account's devices and the settings with the account's address.
    void signedInScreens_data() { hostileTexts(); }
    void signedInScreens() {
        prepare(true);
        UiApp app;
        QVERIFY(app.reach(u"homeScreen"_s, 15000));
        QTRY_VERIFY(UiApp::shown(app.find(u"lastConnectedCard"_s)));
        QVERIFY(showsText(app, u"the last location"_s));

        Router& router = app.container->read(routerProvider);
        router.push(u"/locations"_s);
        QVERIFY(app.reach(u"locationsScreen"_s));
        QTRY_VERIFY(findItem(app.currentScreen(), u"tile:xx-one"_s));
        QVERIFY(showsText(app, u"the locations"_s));
        app.click(findItem(app.currentScreen(), u"tile:xx-one"_s));
        QVERIFY(app.reach(u"homeScreen"_s));
        QVERIFY(showsText(app, u"the chosen location"_s));

        app.click(app.find(u"connectButton"_s));
        QTRY_VERIFY(UiApp::shown(app.find(u"connectedContent"_s)));
        QVERIFY(showsText(app, u"the connected location"_s));

        router.push(u"/settings"_s);
        QVERIFY(app.reach(u"settingsScreen"_s));
        QVERIFY(showsText(app, u"the account's address"_s));

        router.push(u"/settings/devices"_s);
        QVERIFY(app.reach(u"devicesScreen"_s));
        QTRY_VERIFY(findItem(app.currentScreen(), u"deviceTile:dev-3"_s));
        QVERIFY(showsText(app, u"the devices"_s));
        QList<QQuickItem*> items;
        textsHolding(app.currentScreen(), m_text, items);
        QCOMPARE(items.size(), 3); // the name, the version, the platform standing in for a name
        checkOutcome(app);
    }

    // An account whose slots are full lists its devices on the device-limit screen.
    void deviceLimitScreen_data() { hostileTexts(); }
    void deviceLimitScreen() {
        prepare(false);
        UiApp app;
        QVERIFY(app.reach(u"deviceLimitScreen"_s, 15000));
        QTRY_VERIFY(findItem(app.currentScreen(), u"deviceTile:dev-3"_s));
        QVERIFY(showsText(app, u"the device-limit screen"_s));
        checkOutcome(app);
    }
};

QTEST_MAIN(TestUiOutsideText)
#include "tst_ui_outside_text.moc"

#include "app/router/router_provider.h"
#include "app/shell/root_chain.h"
#include "app/strings/strings.h"
#include "app/tray/tray_look.h"
#include "core/auth/auth_controller.h"
#include "core/storage/preferences.h"
#include "core/storage/secure_store.h"
#include "core/vpn/vpn_controller.h"
#include "core/widget/widget_action.h"
#include "state/container.h"
#include "state/detach.h"

#include "support/await.h"
#include "support/client_test.h"
#include "support/fake_secure_storage.h"
#include "support/fake_tray.h"
#include "support/first_run.h"
#include "support/https_test_server.h"
#include "support/quick_controller.h"
#include "support/session_answer.h"

#include "tolvane/platform/instance_activations.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace tolvane;
using namespace tolvane::test;

namespace {

const QString kSession = u"/v1/vpn/session"_s;

VpnLocation place(const QString& id) {
    if (id == u"de-fra"_s)
        return VpnLocation(u"de-fra"_s, u"DE"_s, u"Germany"_s, u"Frankfurt"_s, 2);
    return VpnLocation(u"nl-ams"_s, u"NL"_s, u"Netherlands"_s, u"Amsterdam"_s, 2);
}

QJsonObject sessionFor(const QJsonObject& request) {
    return sessionAnswer(place(request.value(u"locationId"_s).toString(u"nl-ams"_s)));
}

const QStringList kIdleMenu{u"(status)"_s, u"-"_s, u"quick_connect"_s, u"choose"_s, u"-"_s,
                            u"open"_s,     u"-"_s, u"quit"_s};
const QStringList kIdleMenuWithLast{u"(status)"_s,  u"-"_s,      u"quick_connect"_s,
                                    u"reconnect"_s, u"choose"_s, u"-"_s,
                                    u"open"_s,      u"-"_s,      u"quit"_s};
const QStringList kActiveMenu{u"(status)"_s, u"-"_s,    u"disconnect"_s, u"choose"_s,
                              u"-"_s,        u"open"_s, u"-"_s,          u"quit"_s};

} // namespace

Q_DECLARE_METATYPE(tolvane::VpnPhase)
Q_DECLARE_METATYPE(std::optional<tolvane::WidgetAction>)

class TestTrayBootstrap : public ClientTest {
    Q_OBJECT

    FakeTunnel* m_tunnel = nullptr;
    QStringList m_log;
    std::unique_ptr<platform::PluginRegistry> m_registry;
    FakeDesktop m_desktop;
    platform::InstanceActivations* m_activations = nullptr;
    std::unique_ptr<RootChain> m_chain;

    VpnController& vpn() { return m_container->notifier(vpnControllerProvider); }
    VpnPhase phase() { return m_container->read(vpnControllerProvider).phase(); }
    FakeTrayIcon& tray() { return *m_desktop.tray; }
    FakeWindow& window() { return *m_desktop.window; }
    QString routerLocation() { return m_container->read(routerProvider).location(); }

    // The chain over a fresh container, its start-up settled: the tray shows the idle state and
    // the account state is known. `last` is stored first as the last location connected to.
    void startChain(bool signedIn, std::optional<VpnLocation> last = std::nullopt) {
        if (last)
            await(SecureStore::instance().setLastLocation(last->toJson()));
        startClient();
        state::Container::setScope(m_container.get());
        m_chain = std::make_unique<RootChain>(*m_container, *m_registry);
        QTRY_VERIFY(m_chain->tray.ready());
        QTRY_VERIFY(
            !std::holds_alternative<AuthUnknown>(m_container->read(authControllerProvider)));
        if (signedIn)
            m_container->notifier(authControllerProvider)
                .setState(AuthLoggedIn{User(u"u-1"_s, u"a@example.com"_s)});
        QTRY_COMPARE(tray().menuKeys(), last ? kIdleMenuWithLast : kIdleMenu);
        settle();
        m_log.clear();
        m_server->clearRequests();
    }

    // Waits until the background work (refreshes, commands) is done.
    static void settle() { QTRY_COMPARE(detachedTasksRunning(), std::size_t(0)); }

    void click(const QString& key) {
        Q_EMIT tray().menuItemClicked(key);
        settle();
    }

    qsizetype sessionRequests(const QByteArray& method) {
        return m_server->requestsTo(method, kSession).size();
    }

private Q_SLOTS:
    // Without the tunnel service nobody knows whether a tunnel runs: the tray must not say
    // "Not connected" then, while other errors read as before.
    void errorsOfTheTunnelService_data() {
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("toolTip");
        QTest::newRow("no tunnel service")
            << u"service_unavailable"_s
            << u"TolvaneVPN: The TolvaneVPN service is not running or not installed."_s;
        QTest::newRow("another error") << u"tunnel_failed"_s << u"TolvaneVPN: Not connected"_s;
    }
    void errorsOfTheTunnelService() {
        QFETCH(QString, error);
        QFETCH(QString, toolTip);
        const TrayLook look =
            trayLook(VpnState(VpnPhase::Error, std::nullopt, std::nullopt, std::nullopt, error),
                     std::nullopt);
        QCOMPARE(look.toolTip, toolTip);
        QCOMPARE(look.menu.first().label, toolTip.mid(12));
    }

    void initTestCase() {
        QVERIFY(setUpService());
        VpnController::setDefaultOptions(quickControllerOptions());
    }

    void init() {
        // Past the first-run pages, so that "/auth" stays the sign-in screen.
        freshInstallPastFirstRun();
        m_tunnel = installFakeTunnel();
        m_server->clearRoutes();
        m_server->route("POST", kSession, [](const HttpRequest& r) {
            return HttpResponse::json(200, sessionFor(r.json()));
        });
        m_server->route("DELETE", kSession,
                        [](const HttpRequest&) { return HttpResponse::empty(); });
        m_log.clear();
        m_registry = std::make_unique<platform::PluginRegistry>();
        m_desktop = FakeDesktop::install(*m_registry, &m_log);
        auto activations = std::make_unique<platform::InstanceActivations>();
        m_activations = activations.get();
        m_registry->add(QString::fromLatin1(platform::facility::instance), std::move(activations));
    }

    void cleanup() {
        settle();
        m_chain.reset();
        state::Container::setScope(nullptr);
        m_container.reset();
    }

    // What the tray shows for each phase, with and without a last location and a city.
    void look_data() {
        QTest::addColumn<VpnPhase>("phase");
        QTest::addColumn<bool>("withLocation"); // the state's location (Amsterdam)
        QTest::addColumn<bool>("lastKnown");    // Frankfurt as the last location
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("toolTip");
        QTest::addColumn<QStringList>("menu");

        const QString idle = u"assets/tray/win_idle.ico"_s;
        const QString busy = u"assets/tray/win_connecting.ico"_s;
        const QString up = u"assets/tray/win_connected.ico"_s;
        const QString notConnected = u"TolvaneVPN: Not connected"_s;
        QTest::newRow("disconnected")
            << VpnPhase::Disconnected << false << false << idle << notConnected << kIdleMenu;
        QTest::newRow("disconnected, last known")
            << VpnPhase::Disconnected << false << true << idle << notConnected << kIdleMenuWithLast;
        QTest::newRow("error, last known")
            << VpnPhase::Error << true << true << idle << notConnected << kIdleMenuWithLast;
        QTest::newRow("connecting, last known") << VpnPhase::Connecting << true << true << busy
                                                << u"TolvaneVPN: Connecting…"_s << kActiveMenu;
        QTest::newRow("disconnecting") << VpnPhase::Disconnecting << true << false << busy
                                       << u"TolvaneVPN: Disconnecting…"_s << kActiveMenu;
        QTest::newRow("connected with a city")
            << VpnPhase::Connected << true << true << up << u"TolvaneVPN: Connected · Amsterdam"_s
            << kActiveMenu;
        QTest::newRow("connected, no location") << VpnPhase::Connected << false << false << up
                                                << u"TolvaneVPN: Connected"_s << kActiveMenu;
    }
    void look() {
        QFETCH(VpnPhase, phase);
        QFETCH(bool, withLocation);
        QFETCH(bool, lastKnown);
        QFETCH(QString, icon);
        QFETCH(QString, toolTip);
        QFETCH(QStringList, menu);

        startChain(true, lastKnown ? std::optional(place(u"de-fra"_s)) : std::nullopt);
        vpn().setState(
            VpnState(phase, withLocation ? std::optional(place(u"nl-ams"_s)) : std::nullopt));
        settle();
        QCOMPARE(tray().icon, icon);
        QCOMPARE(tray().toolTip, toolTip);
        QCOMPARE(tray().menuKeys(), menu);
        QCOMPARE(u"TolvaneVPN: "_s + tray().labelOf(u"status"_s), toolTip);
        if (menu.contains(u"reconnect"_s))
            QCOMPARE(tray().labelOf(u"reconnect"_s), u"Reconnect to Frankfurt"_s);
        QCOMPARE(tray().labelOf(u"quit"_s), u"Quit TolvaneVPN"_s);
        // One refresh writes icon, hover text and menu, in that order.
        QCOMPARE(m_log, (QStringList{u"tray.icon "_s + icon, u"tray.tooltip "_s + toolTip,
                                     u"tray.menu"_s}));
    }

    // Nothing reaches the tray before the close button is taken over.
    void startTakesOverTheCloseButtonFirst() {
        window().holdCalls = true;
        startClient();
        state::Container::setScope(m_container.get());
        m_chain = std::make_unique<RootChain>(*m_container, *m_registry);
        QTRY_COMPARE(window().held.size(), 1);
        vpn().setState(VpnState(VpnPhase::Connecting));
        QTRY_COMPARE(detachedTasksRunning(), std::size_t(1)); // only the held start
        QVERIFY(!m_chain->tray.ready());
        QCOMPARE(m_log, QStringList{u"window.preventClose on"_s});
        window().holdCalls = false;
        window().held.takeFirst()->release();
        settle();
        QVERIFY(m_chain->tray.ready());
        QCOMPARE(m_log.mid(1, 3),
                 (QStringList{u"tray.icon assets/tray/win_connecting.ico"_s,
                              u"tray.tooltip TolvaneVPN: Connecting…"_s, u"tray.menu"_s}));
    }

    // The icon's buttons and the window's close button.
    void iconAndWindowEvents() {
        startChain(true);
        vpn().setState(VpnState(VpnPhase::Connected, place(u"nl-ams"_s)));
        settle();
        m_log.clear();
        m_tunnel->calls.clear();

        window().pressClose();
        settle();
        QCOMPARE(m_log, (QStringList{u"window.isPreventClose"_s, u"window.hide"_s}));
        QVERIFY(!window().visible);
        QCOMPARE(phase(), VpnPhase::Connected);
        QVERIFY(m_tunnel->calls.isEmpty()); // the tunnel is not touched

        m_log.clear();
        Q_EMIT tray().leftButtonPressed();
        settle();
        QCOMPARE(m_log, (QStringList{u"window.show"_s, u"window.focus"_s}));

        m_log.clear();
        Q_EMIT tray().rightButtonPressed();
        settle();
        QCOMPARE(m_log, QStringList{u"tray.popup"_s});
    }

    // Each command, signed in and signed out.
    void commands_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("connected");      // connected to Amsterdam before the click
        QTest::addColumn<QStringList>("session"); // session requests the click made
        QTest::addColumn<QStringList>("window");  // window calls it made
        QTest::addColumn<QString>("route");       // where the router is afterwards
        QTest::addColumn<VpnPhase>("phase");      // afterwards

        const QStringList none;
        const QStringList shown{u"window.show"_s, u"window.focus"_s};
        const QString home = u"/home"_s;
        QTest::newRow("quick connect")
            << u"quick_connect"_s << true << false << QStringList{u"POST"_s} << none << home
            << VpnPhase::Connected;
        QTest::newRow("quick connect, signed out") << u"quick_connect"_s << false << false << none
                                                   << shown << u"/auth"_s << VpnPhase::Disconnected;
        QTest::newRow("reconnect")
            << u"reconnect"_s << true << false << QStringList{u"POST de-fra"_s} << none << home
            << VpnPhase::Connected;
        QTest::newRow("reconnect, signed out") << u"reconnect"_s << false << false << none << shown
                                               << u"/auth"_s << VpnPhase::Disconnected;
        QTest::newRow("disconnect") << u"disconnect"_s << true << true << QStringList{u"DELETE"_s}
                                    << none << home << VpnPhase::Disconnected;
        QTest::newRow("choose") << u"choose"_s << true << true << none << shown << u"/locations"_s
                                << VpnPhase::Connected;
        QTest::newRow("choose, signed out") << u"choose"_s << false << false << none << shown
                                            << u"/auth"_s << VpnPhase::Disconnected;
        QTest::newRow("open") << u"open"_s << true << true << none << shown << home
                              << VpnPhase::Connected;
        // Quit leaves the tunnel up: no release of the session, no stop.
        QTest::newRow("quit while connected")
            << u"quit"_s << true << true << none
            << QStringList{u"window.preventClose off"_s, u"window.destroy"_s} << home
            << VpnPhase::Connected;
    }
    void commands() {
        QFETCH(QString, key);
        QFETCH(bool, signedIn);
        QFETCH(bool, connected);
        QFETCH(QStringList, session);
        QFETCH(QStringList, window);
        QFETCH(QString, route);
        QFETCH(VpnPhase, phase);

        startChain(signedIn, place(u"de-fra"_s));
        if (connected) {
            await(vpn().connect(place(u"nl-ams"_s)));
            QCOMPARE(this->phase(), VpnPhase::Connected);
            settle();
            m_server->clearRequests();
            m_tunnel->calls.clear();
        }
        m_log.clear();

        click(key);
        QTRY_COMPARE(this->phase(), phase);
        settle();

        QStringList requests;
        for (const HttpRequest& r : m_server->requests()) {
            if (r.path == kSession && r.method != "GET")
                requests << (QString::fromLatin1(r.method) + u' ' +
                             r.json().value(u"locationId"_s).toString())
                                .trimmed();
        }
        QCOMPARE(requests, session);
        QStringList windowCalls = m_log.filter(u"window."_s);
        windowCalls.removeAll(u"window.isPreventClose"_s);
        QCOMPARE(windowCalls, window);
        QTRY_COMPARE(routerLocation(), route);
        if (key == u"quit"_s) {
            QVERIFY(tray().destroyed);
            QVERIFY(m_log.indexOf(u"tray.destroy"_s) < m_log.indexOf(u"window.destroy"_s));
            QVERIFY(!m_tunnel->calls.contains(u"stop"_s));
        }
    }

    // Another start of the program: the router goes to the route of its link, then the window
    // comes forward as "Open" brings it, already on whatever the gates made of that route.
    void anotherStart_data() {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<std::optional<WidgetAction>>("pending");
        QTest::addColumn<int>("claims");
        const QString click = u"/a/3f2b8c1e-9a4d-4e6f-b1c2-7d8e9f0a1b2c"_s;
        const std::optional<WidgetAction> none;
        QTest::newRow("no link: where it was") << true << u"/"_s << u"/settings"_s << none << 0;
        QTest::newRow("widget link") << true << u"/widget/connect"_s << u"/home"_s
                                     << std::optional(WidgetAction::Connect) << 0;
        QTest::newRow("widget link, signed out") << false << u"/widget/disconnect"_s << u"/auth"_s
                                                 << std::optional(WidgetAction::Disconnect) << 0;
        QTest::newRow("click link") << true << click << u"/home"_s << none << 1;
        QTest::newRow("click link, signed out") << false << click << u"/auth"_s << none << 1;
    }
    void anotherStart() {
        QFETCH(bool, signedIn);
        QFETCH(QString, route);
        QFETCH(QString, shown);
        QFETCH(std::optional<WidgetAction>, pending);
        QFETCH(int, claims);
        startChain(signedIn);
        if (signedIn)
            m_container->read(routerProvider).push(u"/settings"_s);
        window().pressClose();
        settle();
        QVERIFY(!window().visible);
        m_log.clear();

        window().holdCalls = true;
        m_activations->deliver(route);
        QTRY_COMPARE(window().held.size(), 1);
        QCOMPARE(m_log, QStringList{u"window.show"_s});
        QCOMPARE(routerLocation(), shown); // before the window is on screen again
        window().holdCalls = false;
        window().held.takeFirst()->release();
        settle();
        QCOMPARE(m_log, (QStringList{u"window.show"_s, u"window.focus"_s}));
        QVERIFY(window().visible);
        QCOMPARE(routerLocation(), shown);
        QCOMPARE(m_container->read(pendingWidgetActionProvider), pending);
        QCOMPARE(m_server->requestsTo("POST", u"/v1/attribution/claim"_s).size(), claims);
    }

    // Starts that arrive while the application is still starting wait until it listens (the
    // newest few), then arrive in order; later ones arrive as they come.
    void activationsWaitUntilListened() {
        platform::InstanceActivations activations;
        QSignalSpy arrived(&activations, &platform::InstanceActivations::activated);
        const qsizetype sent = platform::InstanceActivations::kKeptAtMost + 2;
        for (qsizetype i = 0; i < sent - platform::InstanceActivations::kKeptAtMost + 1; ++i)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"dropped the oldest"_s));
        for (qsizetype i = 0; i < sent; ++i)
            activations.deliver(u"/a/%1"_s.arg(i));
        activations.deliver(u"/widget/open"_s);
        activations.listen();
        QCOMPARE(arrived.size(), 0); // not from inside listen()
        QTRY_COMPARE(arrived.size(), platform::InstanceActivations::kKeptAtMost);
        QCOMPARE(arrived.first().at(0).toString(),
                 u"/a/%1"_s.arg(sent + 1 - platform::InstanceActivations::kKeptAtMost));
        QCOMPARE(arrived.last().at(0).toString(), u"/widget/open"_s);
        activations.deliver(u"/widget/toggle"_s);
        QCOMPARE(arrived.size(), platform::InstanceActivations::kKeptAtMost + 1);
    }

    // Failures of the connect commands stay with the controller: nothing escapes the tray.
    void connectFailuresAreSwallowed_data() {
        QTest::addColumn<QString>("key");
        QTest::newRow("quick connect") << u"quick_connect"_s;
        QTest::newRow("reconnect") << u"reconnect"_s;
    }
    void connectFailuresAreSwallowed() {
        QFETCH(QString, key);
        m_server->route("POST", kSession, [](const HttpRequest&) {
            return HttpResponse::error(503, u"unavailable"_s);
        });
        startChain(true, place(u"de-fra"_s));
        QTest::failOnWarning(QRegularExpression(u"tray menu command"_s));
        click(key);
        QCOMPARE(sessionRequests("POST"), 1);
        QTRY_VERIFY(isIdle(phase()));
        settle();
        QCOMPARE(tray().icon, u"assets/tray/win_idle.ico"_s);
    }

    // Clicks are matched against the menu shown now, not the one the click was made on.
    void staleMenuClicksDoNothing() {
        startChain(true, place(u"de-fra"_s));
        await(vpn().connect(place(u"nl-ams"_s)));
        settle();
        QCOMPARE(tray().menuKeys(), kActiveMenu);
        m_server->clearRequests();
        m_log.clear();

        click(u"reconnect"_s);     // only on the idle menu
        click(u"quick_connect"_s); // likewise
        click(u"status"_s);        // disabled
        click(u"nonsense"_s);
        QCOMPARE(sessionRequests("POST"), 0);
        QVERIFY(m_log.isEmpty());
        QCOMPARE(phase(), VpnPhase::Connected);
    }

    // Whichever way a connect was made, the idle menu afterwards offers to reconnect to where it
    // went, and that entry goes there.
    void idleMenuFollowsTheLastConnect_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("lastBefore"); // Frankfurt stored as the last location at start
        QTest::newRow("quick connect from the tray") << u"tray"_s << false;
        QTest::newRow("quick connect from the tray, another before") << u"tray"_s << true;
        QTest::newRow("a connect elsewhere, another before") << u"elsewhere"_s << true;
    }
    void idleMenuFollowsTheLastConnect() {
        QFETCH(QString, how);
        QFETCH(bool, lastBefore);
        startChain(true, lastBefore ? std::optional(place(u"de-fra"_s)) : std::nullopt);
        if (how == u"tray"_s)
            click(u"quick_connect"_s);
        else
            await(vpn().connect(place(u"nl-ams"_s)));
        QTRY_COMPARE(phase(), VpnPhase::Connected);
        click(u"disconnect"_s);
        QTRY_COMPARE(phase(), VpnPhase::Disconnected);
        settle();
        QCOMPARE(tray().menuKeys(), kIdleMenuWithLast);
        QCOMPARE(tray().labelOf(u"reconnect"_s), Str::trayReconnectTo() + u" Amsterdam"_s);

        m_server->clearRequests();
        click(u"reconnect"_s);
        QTRY_COMPARE(phase(), VpnPhase::Connected);
        QCOMPARE(m_server->requestsTo("POST", kSession).size(), 1);
        QCOMPARE(m_server->requestsTo("POST", kSession).first().json().value(u"locationId"_s),
                 QJsonValue(u"nl-ams"_s));
    }

    // Reconnect without a last location does nothing at all.
    void reconnectWithoutLastLocation() {
        startChain(true);
        await(m_chain->tray.onTrayMenuItemClick(u"reconnect"_s));
        settle();
        QCOMPARE(sessionRequests("POST"), 0);
        QVERIFY(m_log.isEmpty());
    }

    // Two refreshes whose calls finish in the opposite order: the later one's values stay.
    void laterRefreshWins() {
        startChain(true);
        tray().holdCalls = true;
        vpn().setState(VpnState(VpnPhase::Connecting, place(u"nl-ams"_s)));
        QTRY_COMPARE(tray().held.size(), 1);
        vpn().setState(VpnState(VpnPhase::Connected, place(u"nl-ams"_s)));
        QTRY_COMPARE(tray().held.size(), 2);
        tray().holdCalls = false;
        tray().held.at(1)->release();
        QTRY_COMPARE(tray().toolTip, u"TolvaneVPN: Connected · Amsterdam"_s);
        tray().held.at(0)->release();
        settle();
        QCOMPARE(tray().icon, u"assets/tray/win_connected.ico"_s);
        QCOMPARE(tray().toolTip, u"TolvaneVPN: Connected · Amsterdam"_s);
        QCOMPARE(tray().menuKeys(), kActiveMenu);
        QCOMPARE(m_log.filter(u"tray.tooltip"_s).size(), 1);
    }

    // A refresh that fails part-way leaves the rest as it was; the next change refreshes all.
    void failedRefreshKeepsThePrevious() {
        startChain(true);
        tray().failOn = u"tray.tooltip"_s;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"tray refresh failed"_s));
        vpn().setState(VpnState(VpnPhase::Connecting));
        settle();
        QCOMPARE(tray().icon, u"assets/tray/win_connecting.ico"_s);
        QCOMPARE(tray().menuKeys(), kIdleMenu);
        tray().failOn.clear();
        vpn().setState(VpnState(VpnPhase::Connected, place(u"nl-ams"_s)));
        settle();
        QCOMPARE(tray().toolTip, u"TolvaneVPN: Connected · Amsterdam"_s);
        QCOMPARE(tray().menuKeys(), kActiveMenu);
    }

    // Every return to the window reconciles and samples once, without suppression.
    void resumesReconcileAndSample() {
        startChain(true);
        const int queries = m_tunnel->queries;
        const int reads = m_tunnel->counterReads;
        for (int i = 0; i < 3; ++i)
            m_desktop.lifecycle->resume();
        settle();
        QCOMPARE(m_tunnel->queries - queries, 3);
        QCOMPARE(m_tunnel->counterReads - reads, 3);
    }

    // A tunnel removed outside the client while the window was hidden.
    void resumeAfterTunnelGoneOutside() {
        startChain(true);
        await(vpn().connect(place(u"nl-ams"_s)));
        QCOMPARE(phase(), VpnPhase::Connected);
        window().pressClose();
        settle();
        m_tunnel->queryAnswer = u"disconnected"_s; // stopped behind the client's back
        Q_EMIT tray().leftButtonPressed();
        m_desktop.lifecycle->resume();
        QTRY_COMPARE(phase(), VpnPhase::Disconnected);
        settle();
        QCOMPARE(tray().icon, u"assets/tray/win_idle.ico"_s);
    }

private:
    static bool isIdle(VpnPhase p) { return p == VpnPhase::Disconnected || p == VpnPhase::Error; }
};

QTEST_GUILESS_MAIN(TestTrayBootstrap)
#include "tst_tray_bootstrap.moc"

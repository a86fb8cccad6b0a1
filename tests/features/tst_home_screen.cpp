#include "app/strings/strings.h"
#include "core/locations/locations_providers.h"
#include "core/storage/preferences.h"
#include "core/storage/secure_store.h"
#include "core/vpn/last_location.h"
#include "core/vpn/vpn_controller.h"
#include "core/widget/widget_action.h"
#include "features/home/elapsed_clock.h"
#include "features/home/home_screen_state.h"
#include "state/container.h"

#include "support/await.h"
#include "support/client_test.h"
#include "support/fake_secure_storage.h"
#include "support/https_test_server.h"
#include "support/ping_target.h"
#include "support/quick_controller.h"
#include "support/session_answer.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tolvane;
using namespace tolvane::test;

namespace {

const QString kSession = u"/v1/vpn/session"_s;
const QString kLocations = u"/v1/locations"_s;

struct Place {
    const char* id;
    const char* code;
    const char* country;
    const char* city;
};
constexpr Place kPlaces[] = {
    {"nl-ams", "NL", "Netherlands", "Amsterdam"},
    {"de-fra", "DE", "Germany", "Frankfurt"},
    {"de-ber", "DE", "Germany", "Berlin"},
    {"sg-sin", "SG", "Singapore", "Singapore"},
};

VpnLocation place(const QString& id) {
    for (const Place& p : kPlaces) {
        if (id == QLatin1String(p.id))
            return VpnLocation(id, QString::fromLatin1(p.code), QString::fromLatin1(p.country),
                               QString::fromLatin1(p.city), 2);
    }
    return VpnLocation(id);
}

// A session answer for the requested location (the service's choice: Singapore).
QJsonObject sessionFor(const QJsonObject& request) {
    return sessionAnswer(place(request.value(u"locationId"_s).toString(u"sg-sin"_s)));
}

QString requestedId(const HttpRequest& r) {
    return r.json().value(u"locationId"_s).toString();
}

VpnPermissionQuery permissionSaying(bool answer) {
    return [answer]() -> QCoro::Task<bool> { co_return answer; };
}

} // namespace

Q_DECLARE_METATYPE(tolvane::VpnPhase)
Q_DECLARE_METATYPE(tolvane::WidgetAction)

class TestHomeScreen : public ClientTest {
    Q_OBJECT

    FakeTunnel* m_tunnel = nullptr;
    PingTarget m_pingTarget; // answers the latency probes on loopback
    bool m_locationsFail = false;

    VpnController& ctrl() { return m_container->notifier(vpnControllerProvider); }
    VpnPhase phase() { return m_container->read(vpnControllerProvider).phase(); }

    // The list the service offers: the quickest one is full, Berlin is never measured.
    QJsonObject locationsAnswer() const {
        auto entry = [&](const char* id, bool full, bool pinged) {
            const VpnLocation l = place(QString::fromLatin1(id));
            QJsonObject json{{u"id"_s, l.id()},
                             {u"countryCode"_s, l.countryCode()},
                             {u"countryName"_s, l.countryName()},
                             {u"city"_s, l.city()},
                             {u"serversOnline"_s, 2},
                             {u"atCapacity"_s, full}};
            if (pinged) {
                json.insert(u"pingIp"_s, u"127.0.0.1"_s);
                json.insert(u"pingPort"_s, m_pingTarget.serverPort());
            }
            return json;
        };
        return {
            {u"locations"_s, QJsonArray{entry("nl-ams", true, true), entry("de-fra", false, true),
                                        entry("de-ber", false, false)}}};
    }

    // A screen over the container, the quick connect's measurements complete (or failed).
    std::unique_ptr<HomeScreenState> makeScreen() {
        auto screen = std::make_unique<HomeScreenState>(*m_container);
        if (!QTest::qWaitFor([&] { return !m_container->read(latencyProvider).isLoading(); }))
            qWarning("the latencies are still being measured");
        return screen;
    }

    void putInPhase(VpnPhase phase) {
        if (phase != VpnPhase::Disconnected)
            ctrl().setState(VpnState(phase, place(u"nl-ams"_s)));
    }

    QStringList sessionRequests() const {
        QStringList out;
        for (const HttpRequest& r : m_server->requests()) {
            if (r.path == kSession && r.method != "GET")
                out << QString::fromLatin1(r.method) + u' ' + requestedId(r);
        }
        return out;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(setUpService());
        QVERIFY(m_pingTarget.listen());

        // The real controller, quick, and with a traffic check that stays on this machine.
        VpnController::setDefaultOptions(quickControllerOptions());
    }

    void init() {
        FakeSecureStorage::install();
        openPreferences()->clear();
        m_tunnel = installFakeTunnel();
        m_locationsFail = false;
        m_server->clearRoutes();
        m_server->route("GET", kLocations, [this](const HttpRequest&) {
            return m_locationsFail ? HttpResponse::error(503, u"unavailable"_s)
                                   : HttpResponse::json(200, locationsAnswer());
        });
        m_server->route("POST", kSession, [](const HttpRequest& r) {
            return HttpResponse::json(200, sessionFor(r.json()));
        });
        m_server->route("DELETE", kSession,
                        [](const HttpRequest&) { return HttpResponse::empty(); });
        startClient();
        // The controller's start-up reconciliation asks once and finds no session.
        m_container->read(vpnControllerProvider);
        QTRY_COMPARE(m_server->count("GET", kSession), 1);
        m_server->clearRequests();
    }

    void cleanup() { stopClient(); }

    void elapsedTime_data() {
        QTest::addColumn<qint64>("seconds"); // -1: no start time
        QTest::addColumn<QString>("shown");

        QTest::newRow("just connected") << qint64(0) << u"00:00"_s;
        QTest::newRow("59 s") << qint64(59) << u"00:59"_s;
        QTest::newRow("last second of the first hour") << qint64(3599) << u"59:59"_s;
        QTest::newRow("one hour: three fields") << qint64(3600) << u"1:00:00"_s;
        QTest::newRow("last second of a day") << qint64(86399) << u"23:59:59"_s;
        QTest::newRow("past a day: hours go on") << qint64(90061) << u"25:01:01"_s;
        QTest::newRow("no start time") << qint64(-1) << u"00:00"_s;
    }
    void elapsedTime() {
        QFETCH(qint64, seconds);
        QFETCH(QString, shown);
        const QDateTime now = QDateTime::currentDateTime();
        const std::optional<QDateTime> since =
            seconds < 0 ? std::nullopt : std::optional(now.addSecs(-seconds));
        QCOMPARE(elapsedText(since, now), shown);
    }

    // A clock set back after connecting must not show a negative time.
    void elapsedTimeNeverNegative() {
        const QDateTime now = QDateTime::currentDateTime();
        QCOMPARE(elapsedText(now.addSecs(5), now), u"00:00"_s);
    }

    // The clock redraws on its own tick and follows its start time.
    void elapsedClockTicks() {
        ElapsedClock clock(20ms, nullptr);
        QCOMPARE(clock.text(), u"00:00"_s);
        QSignalSpy ticks(&clock, &ElapsedClock::textChanged);
        QVERIFY(ticks.wait(1000));
        clock.setSince(QDateTime::currentDateTime().addSecs(-3600));
        QCOMPARE(clock.text(), u"1:00:00"_s);
    }

    // With a start time, a tick comes just after each whole second since that start, not a
    // second after the clock was made: a clock made 0.9 s after the connect ticks at once to 1 s,
    // and no second of the count is skipped for a tick drifting off the count's changes.
    void elapsedClockTicksWithTheCount() {
        ElapsedClock clock(1000ms, nullptr);
        QSignalSpy ticks(&clock, &ElapsedClock::textChanged);
        QElapsedTimer waited;
        waited.start();
        clock.setSince(QDateTime::currentDateTime().addMSecs(-900));
        ticks.clear(); // the change of start time itself
        QVERIFY(ticks.wait(2000));
        QVERIFY2(waited.elapsed() < 800, qPrintable(QString::number(waited.elapsed())));
        QCOMPARE(clock.text(), u"00:01"_s);
    }

    // The connected time has a clock only while the tunnel is connected.
    void clockOnlyWhileConnected() {
        auto screen = makeScreen();
        QVERIFY(!screen->findChild<ElapsedClock*>());
        QCOMPARE(screen->elapsed(), QString());
        await(screen->onConnectTap());
        QVERIFY(screen->findChild<ElapsedClock*>());
        QCOMPARE(screen->elapsed(), u"00:00"_s);
        await(screen->onConnectTap());
        QCOMPARE(phase(), VpnPhase::Disconnected);
        QVERIFY(!screen->findChild<ElapsedClock*>());
        QCOMPARE(screen->elapsed(), QString());
    }

    void connectDecision_data() {
        QTest::addColumn<VpnPhase>("phase");
        QTest::addColumn<QString>("chosen"); // empty: quick mode
        QTest::addColumn<bool>("measured");
        QTest::addColumn<QStringList>("sent");

        const auto disconnected = VpnPhase::Disconnected;
        const auto connecting = VpnPhase::Connecting;
        const auto connected = VpnPhase::Connected;
        const auto disconnecting = VpnPhase::Disconnecting;
        const auto error = VpnPhase::Error;
        const QStringList disconnect{u"DELETE "_s};
        // Amsterdam is quicker but full: the quick choice is Frankfurt.
        const QStringList quickest{u"POST de-fra"_s};
        const QStringList serviceChooses{u"POST "_s};
        const QStringList chosen{u"POST de-ber"_s};

        QTest::newRow("disconnected, chosen") << disconnected << u"de-ber"_s << true << chosen;
        QTest::newRow("disconnected, quick") << disconnected << QString() << true << quickest;
        QTest::newRow("disconnected, quick, not measured")
            << disconnected << QString() << false << serviceChooses;
        QTest::newRow("disconnecting, chosen") << disconnecting << u"de-ber"_s << true << chosen;
        QTest::newRow("disconnecting, quick") << disconnecting << QString() << true << quickest;
        QTest::newRow("error, chosen") << error << u"de-ber"_s << false << chosen;
        QTest::newRow("error, quick, not measured")
            << error << QString() << false << serviceChooses;
        QTest::newRow("connected, chosen") << connected << u"de-ber"_s << true << disconnect;
        QTest::newRow("connected, quick") << connected << QString() << false << disconnect;
        QTest::newRow("connecting, chosen") << connecting << u"de-ber"_s << true << disconnect;
        QTest::newRow("connecting, quick") << connecting << QString() << true << disconnect;
    }
    void connectDecision() {
        QFETCH(VpnPhase, phase);
        QFETCH(QString, chosen);
        QFETCH(bool, measured);
        QFETCH(QStringList, sent);

        m_locationsFail = !measured;
        if (!chosen.isEmpty())
            m_container->set(selectedLocationProvider, std::optional(place(chosen)));
        auto screen = makeScreen();
        QCOMPARE(m_container->read(latencyProvider).hasValue(), measured);
        putInPhase(phase);

        await(screen->onConnectTap());
        QCOMPARE(sessionRequests(), sent);
        const bool disconnecting = sent == QStringList{u"DELETE "_s};
        QCOMPARE(this->phase(), disconnecting ? VpnPhase::Disconnected : VpnPhase::Connected);
    }

    void widgetActions_data() {
        QTest::addColumn<VpnPhase>("phase");
        QTest::addColumn<WidgetAction>("action");
        QTest::addColumn<QString>("sent"); // "" nothing, "POST" a connect, "DELETE" a disconnect

        const auto toggle = WidgetAction::Toggle;
        const auto connect = WidgetAction::Connect;
        const auto disconnect = WidgetAction::Disconnect;
        const auto open = WidgetAction::Open;
        const QList<std::pair<VpnPhase, const char*>> phases{
            {VpnPhase::Disconnected, "disconnected"},
            {VpnPhase::Connecting, "connecting"},
            {VpnPhase::Connected, "connected"},
            {VpnPhase::Disconnecting, "disconnecting"},
            {VpnPhase::Error, "error"},
        };
        for (const auto& [phase, name] : phases) {
            const bool active = phase == VpnPhase::Connected || phase == VpnPhase::Connecting;
            const QString tap = active ? u"DELETE"_s : u"POST"_s;
            QTest::addRow("%s, toggle", name) << phase << toggle << tap;
            QTest::addRow("%s, connect", name) << phase << connect << (active ? QString() : tap);
            QTest::addRow("%s, disconnect", name)
                << phase << disconnect << (active ? tap : QString());
            QTest::addRow("%s, open", name) << phase << open << QString();
        }
    }
    void widgetActions() {
        QFETCH(VpnPhase, phase);
        QFETCH(WidgetAction, action);
        QFETCH(QString, sent);

        auto screen = makeScreen();
        putInPhase(phase);
        await(screen->onWidgetAction(action));
        QStringList methods;
        for (const QString& request : sessionRequests())
            methods << request.section(u' ', 0, 0);
        QCOMPARE(methods, sent.isEmpty() ? QStringList() : QStringList{sent});
        if (sent.isEmpty())
            QCOMPARE(this->phase(), phase);
    }

    // A link that arrived before the home screen existed is performed once it is shown.
    void pendingActionRunsWhenShown() {
        m_container->set(pendingWidgetActionProvider, std::optional(WidgetAction::Connect));
        auto screen = std::make_unique<HomeScreenState>(*m_container);
        QTRY_COMPARE(phase(), VpnPhase::Connected);
        QCOMPARE(m_server->count("POST", kSession), 1);
        QCOMPARE(m_container->read(pendingWidgetActionProvider), std::optional<WidgetAction>());
    }

    void face_data() {
        QTest::addColumn<VpnPhase>("phase");
        QTest::addColumn<QString>("chosen"); // empty: quick mode
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("location");
        QTest::addColumn<bool>("lastCard");

        // The tunnel's own location is Amsterdam whenever it has one.
        const QString ams = u"Amsterdam, Netherlands"_s;
        const QString ber = u"Berlin, Germany"_s;
        QTest::newRow("disconnected, quick")
            << VpnPhase::Disconnected << QString() << Str::quickConnect() << Str::fastestServer()
            << Str::notProtected() << Str::chooseLocation() << true;
        QTest::newRow("disconnected, chosen")
            << VpnPhase::Disconnected << u"de-ber"_s << Str::tapToConnect() << QString()
            << Str::notProtected() << ber << true;
        QTest::newRow("connecting, quick") << VpnPhase::Connecting << QString() << Str::connecting()
                                           << QString() << Str::connecting() << ams << false;
        QTest::newRow("connected, chosen") << VpnPhase::Connected << u"de-ber"_s << Str::connected()
                                           << QString() << Str::protectedLabel() << ber << false;
        QTest::newRow("disconnecting, quick")
            << VpnPhase::Disconnecting << QString() << Str::disconnecting() << QString()
            << Str::disconnecting() << ams << false;
        QTest::newRow("error: no last-connected card")
            << VpnPhase::Error << QString() << Str::tryAgain() << QString() << Str::notProtected()
            << ams << false;
    }
    void face() {
        QFETCH(VpnPhase, phase);
        QFETCH(QString, chosen);
        QFETCH(QString, label);
        QFETCH(QString, hint);
        QFETCH(QString, status);
        QFETCH(QString, location);
        QFETCH(bool, lastCard);

        await(SecureStore::instance().setLastLocation(place(u"de-fra"_s).toJson()));
        if (!chosen.isEmpty())
            m_container->set(selectedLocationProvider, std::optional(place(chosen)));
        auto screen = makeScreen();
        putInPhase(phase);
        QTRY_VERIFY(!m_container->read(lastLocationProvider).isLoading());
        QCOMPARE(screen->buttonLabel(), label);
        QCOMPARE(screen->buttonHint(), hint);
        QCOMPARE(screen->statusLabel(), status);
        QCOMPARE(screen->locationLabel(), location);
        QCOMPARE(screen->lastLocationShown(), lastCard);
        QCOMPARE(screen->lastLocationLabel(), u"Frankfurt, Germany"_s);
    }

    // Each failure's card, and its button: the error goes and the same location is asked for
    // again, without explaining the permission first.
    void errorCardRetries_data() {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("action");

        const QString outline = u"error_outline"_s;
        QTest::newRow("server full")
            << u"server_full"_s << Str::noServers() << outline << Str::retry();
        QTest::newRow("no servers")
            << u"no_servers_available"_s << Str::noServers() << outline << Str::retry();
        QTest::newRow("other service error")
            << u"rate_limited"_s << Str::vpnError() << outline << Str::retry();
        QTest::newRow("permission refused at start")
            << u"start: Permission denied"_s << Str::vpnPermissionDenied() << u"vpn_key_off"_s
            << Str::allowVpn();
        QTest::newRow("tunnel never up")
            << u"never up"_s << Str::vpnTimeout() << outline << Str::retry();
        QTest::newRow("tunnel failed")
            << u"start: device busy"_s << Str::vpnError() << outline << Str::retry();
    }
    void errorCardRetries() {
        QFETCH(QString, failure);
        QFETCH(QString, message);
        QFETCH(QString, icon);
        QFETCH(QString, action);

        if (failure == u"never up")
            m_tunnel->queryAfterStart.clear();
        else if (failure.startsWith(u"start: "))
            m_tunnel->startFailure = std::pair(u"start"_s, failure.mid(7));
        else
            m_server->route("POST", kSession, [failure](const HttpRequest&) {
                return HttpResponse::error(503, failure);
            });
        m_container->set(selectedLocationProvider, std::optional(place(u"de-ber"_s)));
        auto screen = makeScreen();
        await(screen->onConnectTap()); // a service error stays with the card
        QCOMPARE(phase(), VpnPhase::Error);
        QCOMPARE(screen->errorMessage(), message);
        QCOMPARE(screen->errorIcon(), icon);
        QCOMPARE(screen->errorAction(), action);

        m_tunnel->queryAfterStart = u"connected"_s;
        m_tunnel->startFailure.reset();
        m_server->route("POST", kSession, [](const HttpRequest& r) {
            return HttpResponse::json(200, sessionFor(r.json()));
        });
        m_container->set(vpnPermissionQueryProvider, permissionSaying(false));
        QSignalSpy asked(screen.get(), &HomeScreenState::consentRequested);
        screen->retry();
        QTRY_COMPARE(phase(), VpnPhase::Connected);
        QCOMPARE(asked.count(), 0);
        const QList<HttpRequest> posts = m_server->requestsTo("POST", kSession);
        QCOMPARE(posts.size(), 2);
        QCOMPARE(requestedId(posts.at(1)), u"de-ber"_s);
    }

    // Where the platform can refuse, the sheet explains first and its answer decides.
    void consentSheetDecides() {
        m_container->set(vpnPermissionQueryProvider, permissionSaying(false));
        auto screen = makeScreen();
        QSignalSpy asked(screen.get(), &HomeScreenState::consentRequested);

        auto declined = screen->onConnectTap();
        QTRY_COMPARE(asked.count(), 1);
        screen->answerConsent(false);
        await(std::move(declined));
        QCOMPARE(m_server->count("POST", kSession), 0);
        QCOMPARE(phase(), VpnPhase::Disconnected);

        auto accepted = screen->onConnectTap();
        QTRY_COMPARE(asked.count(), 2);
        screen->answerConsent(true);
        await(std::move(accepted));
        QCOMPARE(m_server->count("POST", kSession), 1);
        QCOMPARE(phase(), VpnPhase::Connected);
    }

    // The screen goes while its sheet is open: the step ends, and nothing is connected.
    void consentSheetOutlivedByNothing() {
        m_container->set(vpnPermissionQueryProvider, permissionSaying(false));
        auto screen = makeScreen();
        QSignalSpy asked(screen.get(), &HomeScreenState::consentRequested);
        auto tap = screen->onConnectTap();
        QTRY_COMPARE(asked.count(), 1);
        screen.reset();
        await(std::move(tap), 2s);
        QCOMPARE(m_server->count("POST", kSession), 0);
    }

    // A connect from here makes its location the last one at once; the card offers it again
    // once disconnected, and a tap on it chooses it and connects there.
    void lastConnectedCard() {
        auto screen = makeScreen();
        QTRY_VERIFY(!m_container->read(lastLocationProvider).isLoading());
        QVERIFY(!screen->lastLocationShown());

        m_container->set(selectedLocationProvider, std::optional(place(u"de-ber"_s)));
        await(screen->onConnectTap());
        QCOMPARE(phase(), VpnPhase::Connected);
        await(ctrl().disconnect());
        m_container->set(selectedLocationProvider, std::optional<VpnLocation>());
        QTRY_VERIFY(screen->lastLocationShown());
        QCOMPARE(screen->lastLocationLabel(), u"Berlin, Germany"_s);
        QCOMPARE(screen->lastLocationFlag(), place(u"de-ber"_s).flagEmoji());

        m_server->clearRequests();
        auto reconnect = screen->reconnectToLast();
        QCOMPARE(phase(), VpnPhase::Connecting);
        QVERIFY(!screen->lastLocationShown());
        await(std::move(reconnect));
        QCOMPARE(m_container->read(selectedLocationProvider)->id(), u"de-ber"_s);
        QCOMPARE(sessionRequests(), QStringList{u"POST de-ber"_s});
    }
};

QTEST_GUILESS_MAIN(TestHomeScreen)
#include "tst_home_screen.moc"

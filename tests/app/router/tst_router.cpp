#include "app/router/route_gates.h"
#include "app/router/router.h"
#include "app/router/router_provider.h"
#include "app/router/routes.h"
#include "core/auth/auth_controller.h"
#include "core/storage/preferences.h"
#include "core/storage/secure_store.h"
#include "core/widget/widget_action.h"
#include "state/container.h"
#include "support/await.h"
#include "support/fake_secure_storage.h"
#include "support/https_test_server.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <coroutine>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;
using namespace tolvane;
using namespace tolvane::test;

Q_DECLARE_METATYPE(tolvane::AuthState)
Q_DECLARE_METATYPE(std::optional<tolvane::WidgetAction>)

namespace {

const QString kClaimPath = u"/v1/attribution/claim"_s;
const QString kClickId = u"3f2b8c1e-9a4d-4e6f-b1c2-7d8e9f0a1b2c"_s;
const QString kSentinelClickId = u"00000000-1111-4222-8333-444444444444"_s;

AuthState signedIn(bool guest = false, bool deviceRegistered = true) {
    return AuthLoggedIn{User(u"user-1"_s, guest ? QString() : u"a@example.com"_s, false, guest),
                        deviceRegistered};
}

// A first-run flag whose loads the test completes by hand, so that the reload window after an
// invalidation can be observed.
struct ManualFlag {
    bool stored = false;
    bool held = false;
    std::vector<std::coroutine_handle<>> waiting;

    struct Wait {
        ManualFlag* flag;
        bool await_ready() const noexcept { return !flag->held; }
        void await_suspend(std::coroutine_handle<> h) { flag->waiting.push_back(h); }
        void await_resume() const noexcept {}
    };

    QCoro::Task<bool> load() {
        co_await Wait{this};
        co_return stored;
    }
    void release() {
        held = false;
        for (auto h : std::exchange(waiting, {}))
            h.resume();
    }
};

ManualFlag g_onboarding;
ManualFlag g_privacy;

const state::FutureProvider<bool> manualOnboardingProvider{
    "manualOnboardingProvider", [](state::Ref&) { return g_onboarding.load(); }};
const state::FutureProvider<bool> manualPrivacyProvider{
    "manualPrivacyProvider", [](state::Ref&) { return g_privacy.load(); }};

const state::ValueProvider<Router> manualRouterProvider{
    "manualRouterProvider", [](state::Ref& ref) {
        return createGatedRouter(ref, {manualOnboardingProvider, manualPrivacyProvider},
                                 u"/splash"_s);
    }};

} // namespace

class RouterTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void gates_data();
    void gates();
    void widgetActionFromPath_data();
    void widgetActionFromPath();
    void actionText();
    void routeTable_data();
    void routeTable();
    void startLocationFromPlatform_data();
    void startLocationFromPlatform();

    void redirectLimit_data();
    void redirectLimit();
    void unknownLocationPage();
    void pushPopAndCanPop();
    void refreshReplacesStackOnlyOnRedirect();

    void firstRunThroughTheStoreFlags();
    void privacyAcceptReloadWindow_data();
    void privacyAcceptReloadWindow();
    void widgetLinkPerformedOnce_data();
    void widgetLinkPerformedOnce();
    void attributionLinkClaimsOnce_data();
    void attributionLinkClaimsOnce();

private:
    void waitForSignedOut();
    QStringList claimedIds() const;

    QTemporaryDir m_dir;
    std::unique_ptr<TestCertificateAuthority> m_ca;
    std::unique_ptr<HttpsTestServer> m_server;
    std::unique_ptr<state::Container> m_container;
};

void RouterTest::initTestCase() {
    QVERIFY(m_dir.isValid());
    qputenv("HOME", m_dir.path().toUtf8());
    qputenv("XDG_DATA_HOME", m_dir.filePath(u"data"_s).toUtf8());
    qputenv("XDG_CONFIG_HOME", m_dir.filePath(u"config"_s).toUtf8());

    m_ca = std::make_unique<TestCertificateAuthority>();
    const QString caFile = m_dir.filePath(u"test-ca.pem"_s);
    QVERIFY(m_ca->writePem(caFile));
    m_server = std::make_unique<HttpsTestServer>(m_ca->issue({u"127.0.0.1"_s}));
    QVERIFY(m_server->listenLoopback());
    qputenv("TOLVANE_API_BASE_URL", m_server->baseUrl().toString().toUtf8());
    qputenv("TOLVANE_EXTRA_CA_FILE", caFile.toUtf8());
}

void RouterTest::init() {
    FakeSecureStorage::install(); // no saved session: the account controller signs out offline
    openPreferences()->clear();
    m_server->clearRequests();
    m_server->route("POST", kClaimPath,
                    [](const HttpRequest&) { return HttpResponse::json(200, QJsonObject{}); });
    g_onboarding = {};
    g_privacy = {};
    m_container = std::make_unique<state::Container>();
}

void RouterTest::cleanup() {
    m_container.reset();
}

void RouterTest::waitForSignedOut() {
    QTRY_VERIFY(std::holds_alternative<AuthLoggedOut>(m_container->read(authControllerProvider)));
}

QStringList RouterTest::claimedIds() const {
    QStringList ids;
    for (const HttpRequest& r : m_server->requestsTo("POST", kClaimPath))
        ids.append(r.json().value(u"click_id"_s).toString());
    ids.sort();
    return ids;
}

// ---------------------------------------------------------------------------------------------

void RouterTest::gates_data() {
    QTest::addColumn<AuthState>("account");
    QTest::addColumn<bool>("onboarded");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<bool>("privacyKnown");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("redirect"); // null: stay
    QTest::addColumn<std::optional<WidgetAction>>("action");
    QTest::addColumn<QString>("claim"); // null: nothing claimed

    const AuthState unknown = AuthUnknown{};
    const AuthState out = AuthLoggedOut{};
    const AuthState in = signedIn();
    const AuthState guest = signedIn(true);
    const AuthState noSlot = signedIn(false, false);
    const QString stay;
    const std::optional<WidgetAction> none;
    const auto connect = std::optional<WidgetAction>(WidgetAction::Connect);

    // clang-format off
    QTest::newRow("unknown: splash stays")             << unknown << true << true << true << u"/splash"_s << stay << none << stay;
    QTest::newRow("unknown: home goes to splash")      << unknown << true << true << true << u"/home"_s << u"/splash"_s << none << stay;
    QTest::newRow("unknown: action kept, splash")      << unknown << false << false << false << u"/widget/connect"_s << u"/splash"_s << connect << stay;

    QTest::newRow("out: flags loading -> onboarding")  << out << false << false << false << u"/splash"_s << u"/onboarding"_s << none << stay;
    QTest::newRow("out: onboarding stays")             << out << false << false << false << u"/onboarding"_s << stay << none << stay;
    QTest::newRow("out: accepted, not onboarded")      << out << false << true << true << u"/auth"_s << u"/onboarding"_s << none << stay;
    QTest::newRow("out: not accepted -> notice")       << out << true << false << true << u"/splash"_s << u"/privacy-notice"_s << none << stay;
    QTest::newRow("out: reloading false flag: auth back to notice") << out << true << false << true << u"/auth"_s << u"/privacy-notice"_s << none << stay;
    QTest::newRow("out: notice stays")                 << out << true << false << true << u"/privacy-notice"_s << stay << none << stay;
    QTest::newRow("out: auth stays")                   << out << true << true << true << u"/auth"_s << stay << none << stay;
    QTest::newRow("out: code stays")                   << out << true << true << true << u"/auth/code"_s << stay << none << stay;
    QTest::newRow("out: settings -> auth")             << out << true << true << true << u"/settings"_s << u"/auth"_s << none << stay;
    QTest::newRow("out: notice -> auth once accepted") << out << true << true << true << u"/privacy-notice"_s << u"/auth"_s << none << stay;
    QTest::newRow("out: privacy loading stays")        << out << true << false << false << u"/onboarding"_s << stay << none << stay;
    QTest::newRow("out: privacy loading, link -> home") << out << true << false << false << u"/widget/connect"_s << u"/home"_s << connect << stay;
    QTest::newRow("out: action link into sign-in")     << out << true << true << true << u"/widget/connect"_s << u"/auth"_s << connect << stay;

    QTest::newRow("in: not accepted -> notice, onboarding ignored") << in << false << false << true << u"/home"_s << u"/privacy-notice"_s << none << stay;
    QTest::newRow("in: not accepted, notice stays")    << in << false << false << true << u"/privacy-notice"_s << stay << none << stay;
    QTest::newRow("in: notice before device limit")    << noSlot << true << false << true << u"/home"_s << u"/privacy-notice"_s << none << stay;
    QTest::newRow("in: privacy loading, home stays")   << in << false << false << false << u"/home"_s << stay << none << stay;
    QTest::newRow("in: no slot, settings -> limit")    << noSlot << true << true << true << u"/settings"_s << u"/device-limit"_s << none << stay;
    QTest::newRow("in: no slot, limit stays")          << noSlot << true << true << true << u"/device-limit"_s << stay << none << stay;
    QTest::newRow("in: slot, limit -> home")           << in << true << true << true << u"/device-limit"_s << u"/home"_s << none << stay;
    QTest::newRow("in: splash -> home")                << in << true << true << true << u"/splash"_s << u"/home"_s << none << stay;
    QTest::newRow("in: onboarding -> home")            << in << false << true << true << u"/onboarding"_s << u"/home"_s << none << stay;
    QTest::newRow("in: accepted, notice -> home")      << in << true << true << true << u"/privacy-notice"_s << u"/home"_s << none << stay;
    QTest::newRow("in: review notice stays")           << in << true << true << true << u"/settings/privacy-notice"_s << stay << none << stay;
    QTest::newRow("in: guest auth stays")              << guest << true << true << true << u"/auth"_s << stay << none << stay;
    QTest::newRow("in: guest code stays")              << guest << true << true << true << u"/auth/code"_s << stay << none << stay;
    QTest::newRow("in: member auth -> home")           << in << true << true << true << u"/auth"_s << u"/home"_s << none << stay;
    QTest::newRow("in: member code -> home")           << in << true << true << true << u"/auth/code"_s << u"/home"_s << none << stay;
    QTest::newRow("in: settings stays")                << in << true << true << true << u"/settings"_s << stay << none << stay;
    QTest::newRow("in: unknown location stays")        << in << true << true << true << u"/nowhere"_s << stay << none << stay;
    QTest::newRow("in: action link -> home")           << in << true << true << true << u"/widget/connect"_s << u"/home"_s << connect << stay;
    QTest::newRow("in: action link, extra segment")    << in << true << true << true << u"/widget/toggle/x"_s << u"/home"_s << std::optional(WidgetAction::Toggle) << stay;
    QTest::newRow("in: unknown action is no action")   << in << true << true << true << u"/widget/explode"_s << stay << none << stay;
    QTest::newRow("in: click link -> home, claimed")   << in << true << true << true << u"/a/"_s + kClickId << u"/home"_s << none << kClickId;
    QTest::newRow("in: unmatched click link claims first") << in << true << true << true << u"/a/first/second"_s << u"/home"_s << none << u"first"_s;
    QTest::newRow("in: encoded click id decoded")      << in << true << true << true << u"/a/a%20b"_s << u"/home"_s << none << u"a b"_s;
    QTest::newRow("in: empty click id, home")          << in << true << true << true << u"/a/"_s << u"/home"_s << none << stay;
    QTest::newRow("out: click link into sign-in")      << out << true << true << true << u"/a/"_s + kClickId << u"/auth"_s << none << kClickId;
    QTest::newRow("unknown: click link claimed")       << unknown << false << false << false << u"/a/"_s + kClickId << u"/splash"_s << none << kClickId;
    // clang-format on
}

void RouterTest::gates() {
    QFETCH(AuthState, account);
    QFETCH(bool, onboarded);
    QFETCH(bool, accepted);
    QFETCH(bool, privacyKnown);
    QFETCH(QString, path);
    QFETCH(QString, redirect);
    QFETCH(std::optional<WidgetAction>, action);
    QFETCH(QString, claim);

    const GateDecision d = routeGates(path, {account, onboarded, accepted, privacyKnown});
    QCOMPARE(d.redirect.value_or(QString()), redirect);
    QCOMPARE(d.redirect.has_value(), !redirect.isNull());
    QCOMPARE(d.action, action);
    QCOMPARE(d.claimClickId.value_or(QString()), claim);
    QCOMPARE(d.claimClickId.has_value(), !claim.isNull());
}

void RouterTest::widgetActionFromPath_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<std::optional<WidgetAction>>("action");

    const std::optional<WidgetAction> none;
    QTest::newRow("toggle") << u"/widget/toggle"_s << std::optional(WidgetAction::Toggle);
    QTest::newRow("connect") << u"/widget/connect"_s << std::optional(WidgetAction::Connect);
    QTest::newRow("disconnect") << u"/widget/disconnect"_s
                                << std::optional(WidgetAction::Disconnect);
    QTest::newRow("open") << u"/widget/open"_s << std::optional(WidgetAction::Open);
    QTest::newRow("further segments ignored")
        << u"/widget/disconnect/now/please"_s << std::optional(WidgetAction::Disconnect);
    QTest::newRow("empty segments dropped")
        << u"//widget///connect/"_s << std::optional(WidgetAction::Connect);
    QTest::newRow("no leading slash") << u"widget/open"_s << std::optional(WidgetAction::Open);
    QTest::newRow("ends after first segment") << u"/widget"_s << none;
    QTest::newRow("ends after first segment, slash") << u"/widget/"_s << none;
    QTest::newRow("unknown action") << u"/widget/reboot"_s << none;
    QTest::newRow("action is case-sensitive") << u"/widget/Connect"_s << none;
    QTest::newRow("prefix is case-sensitive") << u"/Widget/connect"_s << none;
    QTest::newRow("not the first segment") << u"/home/widget/connect"_s << none;
    QTest::newRow("similar prefix") << u"/widgets/connect"_s << none;
    QTest::newRow("action with suffix") << u"/widget/connected"_s << none;
    QTest::newRow("empty") << QString() << none;
    QTest::newRow("root") << u"/"_s << none;
}

void RouterTest::widgetActionFromPath() {
    QFETCH(QString, path);
    QFETCH(std::optional<WidgetAction>, action);
    QCOMPARE(tolvane::widgetActionFromPath(path), action);
}

void RouterTest::actionText() {
    QCOMPARE(widgetActionText(WidgetAction::Toggle), u"WidgetAction.toggle"_s);
    QCOMPARE(widgetActionText(WidgetAction::Connect), u"WidgetAction.connect"_s);
    QCOMPARE(widgetActionText(WidgetAction::Disconnect), u"WidgetAction.disconnect"_s);
    QCOMPARE(widgetActionText(WidgetAction::Open), u"WidgetAction.open"_s);
}

void RouterTest::routeTable_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("screen"); // -1: no route
    QTest::addColumn<bool>("fromSettings");
    QTest::addColumn<QString>("parameter"); // "name=value", or empty

    const auto s = [](Screen screen) { return int(screen); };
    // clang-format off
    QTest::newRow("splash")          << u"/splash"_s << s(Screen::Splash) << false << QString();
    QTest::newRow("onboarding")      << u"/onboarding"_s << s(Screen::Onboarding) << false << QString();
    QTest::newRow("first-run notice") << u"/privacy-notice"_s << s(Screen::PrivacyNotice) << false << QString();
    QTest::newRow("review notice")   << u"/settings/privacy-notice"_s << s(Screen::PrivacyNotice) << true << QString();
    QTest::newRow("auth")            << u"/auth"_s << s(Screen::Auth) << false << QString();
    QTest::newRow("code")            << u"/auth/code"_s << s(Screen::Code) << false << QString();
    QTest::newRow("device limit")    << u"/device-limit"_s << s(Screen::DeviceLimit) << false << QString();
    QTest::newRow("home")            << u"/home"_s << s(Screen::Home) << false << QString();
    QTest::newRow("locations")       << u"/locations"_s << s(Screen::Locations) << false << QString();
    QTest::newRow("widget link")     << u"/widget/open"_s << s(Screen::Home) << false << u"action=open"_s;
    QTest::newRow("click link")      << u"/a/abc"_s << s(Screen::Home) << false << u"clickId=abc"_s;
    QTest::newRow("settings")        << u"/settings"_s << s(Screen::Settings) << false << QString();
    QTest::newRow("devices")         << u"/settings/devices"_s << s(Screen::Devices) << false << QString();
    QTest::newRow("no root route")   << u"/"_s << -1 << false << QString();
    QTest::newRow("empty")           << QString() << -1 << false << QString();
    QTest::newRow("not nested")      << u"/settings/other"_s << -1 << false << QString();
    QTest::newRow("click link, two segments") << u"/a/x/y"_s << -1 << false << QString();
    QTest::newRow("empty parameter") << u"/a/"_s << -1 << false << QString();
    QTest::newRow("trailing slash")  << u"/home/"_s << -1 << false << QString();
    QTest::newRow("case-sensitive")  << u"/Home"_s << -1 << false << QString();
    // clang-format on
}

void RouterTest::routeTable() {
    QFETCH(QString, path);
    QFETCH(int, screen);
    QFETCH(bool, fromSettings);
    QFETCH(QString, parameter);

    const auto match = matchRoute(path);
    QCOMPARE(match.has_value(), screen >= 0);
    if (!match)
        return;
    QCOMPARE(int(match->route->screen), screen);
    QCOMPARE(match->route->fromSettings, fromSettings);
    QStringList params;
    for (auto it = match->parameters.cbegin(); it != match->parameters.cend(); ++it)
        params.append(it.key() + u'=' + it.value());
    QCOMPARE(params.join(u','), parameter);
}

void RouterTest::startLocationFromPlatform_data() {
    QTest::addColumn<QString>("platformRoute");
    QTest::addColumn<QString>("start");
    QTest::newRow("platform default") << u"/"_s << u"/splash"_s;
    QTest::newRow("none") << QString() << u"/splash"_s;
    QTest::newRow("handed a route") << u"/widget/connect"_s << u"/widget/connect"_s;
}

void RouterTest::startLocationFromPlatform() {
    QFETCH(QString, platformRoute);
    QFETCH(QString, start);
    QCOMPARE(startLocation(platformRoute), start);
}

// ---------------------------------------------------------------------------------------------
// The router itself, over a redirect the test chooses.

void RouterTest::redirectLimit_data() {
    QTest::addColumn<int>("chain"); // redirects needed: "/r0" -> "/r1" -> ... -> "/r<chain>"
    QTest::addColumn<bool>("settles");
    QTest::newRow("one") << 1 << true;
    QTest::newRow("five, the limit") << 5 << true;
    QTest::newRow("six") << 6 << false;
    QTest::newRow("endless") << 1000 << false;
}

void RouterTest::redirectLimit() {
    QFETCH(int, chain);
    QFETCH(bool, settles);

    int calls = 0;
    Router router(u"/home"_s, [&](const QString& path) -> std::optional<QString> {
        ++calls;
        if (!path.startsWith(u"/r"))
            return std::nullopt;
        const int step = path.mid(2).toInt();
        return step < chain ? std::optional(u"/r%1"_s.arg(step + 1)) : std::nullopt;
    });
    calls = 0;
    router.navigate(u"/r0"_s);
    QCOMPARE(router.current().redirectLimitReached, !settles);
    QCOMPARE(router.screen(), Screen::Unknown);
    if (settles) {
        QCOMPARE(router.location(), u"/r%1"_s.arg(chain));
        QCOMPARE(calls, chain + 1);
    } else {
        QCOMPARE(calls, Router::kRedirectLimit + 1); // stops asking after the limit
    }
}

void RouterTest::unknownLocationPage() {
    Router router(u"/home"_s, [](const QString&) { return std::nullopt; });
    QSignalSpy current(&router, &Router::currentChanged);
    router.navigate(u"/nowhere?from=link"_s);
    QCOMPARE(router.location(), u"/nowhere?from=link"_s);
    QCOMPARE(router.screen(), Screen::Unknown);
    QVERIFY(!router.current().redirectLimitReached);
    QCOMPARE(current.count(), 1);
    router.navigate(u"/settings?tab=1"_s); // the query does not stop a match
    QCOMPARE(router.screen(), Screen::Settings);
}

void RouterTest::pushPopAndCanPop() {
    bool homeBlocked = false;
    Router router(u"/home"_s, [&](const QString& path) -> std::optional<QString> {
        if (path == u"/settings/devices")
            return u"/auth"_s;
        if (homeBlocked && path == u"/home")
            return u"/auth"_s;
        return std::nullopt;
    });
    QSignalSpy stack(&router, &Router::stackChanged);
    QSignalSpy current(&router, &Router::currentChanged);

    QVERIFY(!router.canPop());
    QVERIFY(!router.pop());
    QCOMPARE(router.locations(), QStringList{u"/home"_s});

    router.push(u"/locations"_s);
    router.push(u"/settings/devices"_s); // pushes where the redirect leads
    QCOMPARE(router.locations(), (QStringList{u"/home"_s, u"/locations"_s, u"/auth"_s}));
    QVERIFY(router.canPop());

    homeBlocked = true; // pop does not pass through the redirect
    QVERIFY(router.pop());
    QVERIFY(router.pop());
    QCOMPARE(router.locations(), QStringList{u"/home"_s});
    QCOMPARE(router.screen(), Screen::Home);
    QVERIFY(!router.canPop());

    router.push(u"/settings"_s);
    router.navigate(u"/locations"_s); // navigate replaces the whole stack
    QCOMPARE(router.locations(), QStringList{u"/locations"_s});
    QCOMPARE(stack.count(), 6);
    QCOMPARE(current.count(), 6);
}

void RouterTest::refreshReplacesStackOnlyOnRedirect() {
    bool signedOut = false;
    Router router(u"/home"_s, [&](const QString& path) -> std::optional<QString> {
        if (signedOut && path != u"/auth")
            return u"/auth"_s;
        return std::nullopt;
    });
    router.push(u"/settings"_s);
    QSignalSpy stack(&router, &Router::stackChanged);

    router.refresh();
    QCOMPARE(stack.count(), 0);
    QCOMPARE(router.locations(), (QStringList{u"/home"_s, u"/settings"_s}));

    signedOut = true;
    router.refresh();
    QCOMPARE(router.locations(), QStringList{u"/auth"_s});
    QCOMPARE(stack.count(), 1);
}

// ---------------------------------------------------------------------------------------------
// The router of the state graph, over the account controller and the flags.

void RouterTest::firstRunThroughTheStoreFlags() {
    Router& router = m_container->read(routerProvider);
    Router* const first = &router;
    QCOMPARE(router.location(), u"/splash"_s); // before any answer: the account state is unknown

    waitForSignedOut();
    QCOMPARE(router.location(), u"/onboarding"_s);

    SecureStore& store = m_container->read(secureStoreProvider);
    test::await(store.setOnboardingDone());
    QCOMPARE(router.location(), u"/onboarding"_s); // the gates only see it once invalidated
    invalidateOnboarding(*m_container);
    QTRY_COMPARE(router.location(), u"/privacy-notice"_s);

    test::await(store.setPrivacyNoticeAccepted());
    invalidatePrivacyNotice(*m_container);
    router.navigate(u"/auth"_s);
    QTRY_COMPARE(router.location(), u"/auth"_s);

    // Signing in moves on without any navigation; the router is the same object throughout.
    m_container->notifier(authControllerProvider).setState(signedIn());
    QCOMPARE(router.location(), u"/home"_s);
    QCOMPARE(&m_container->read(routerProvider), first);
}

void RouterTest::privacyAcceptReloadWindow_data() {
    QTest::addColumn<bool>("signedInUser");
    QTest::addColumn<QString>("after");
    QTest::newRow("signed out") << false << u"/auth"_s;
    QTest::newRow("signed in") << true << u"/home"_s;
}

void RouterTest::privacyAcceptReloadWindow() {
    QFETCH(bool, signedInUser);
    QFETCH(QString, after);

    g_onboarding.stored = true;
    g_privacy.held = true; // the first load of the privacy flag waits for the test
    Router& router = m_container->read(manualRouterProvider);
    waitForSignedOut();
    if (signedInUser)
        m_container->notifier(authControllerProvider).setState(signedIn());
    QCOMPARE(router.location(), signedInUser ? u"/home"_s : u"/splash"_s); // privacy not known

    g_privacy.release();
    QCOMPARE(router.location(), u"/privacy-notice"_s);

    // Accepted: stored, invalidated, and the screen navigates on at once.
    g_privacy.stored = true;
    g_privacy.held = true;
    invalidatePrivacyNotice(*m_container); // not the flag this router reads
    m_container->invalidate(manualPrivacyProvider);
    QVERIFY(m_container->read(manualPrivacyProvider).isReloading());
    router.navigate(u"/auth"_s);
    QCOMPARE(router.location(), u"/privacy-notice"_s); // still the previous value, false

    QSignalSpy current(&router, &Router::currentChanged);
    g_privacy.release(); // the reload completes; nobody navigates
    QCOMPARE(router.location(), after);
    QCOMPARE(router.locations().size(), 1);
    QCOMPARE(current.count(), 1);
}

void RouterTest::widgetLinkPerformedOnce_data() {
    QTest::addColumn<bool>("signedInFirst");
    QTest::newRow("signed in: home at once") << true;
    QTest::newRow("signed out: after sign-in") << false;
}

void RouterTest::widgetLinkPerformedOnce() {
    QFETCH(bool, signedInFirst);

    g_onboarding.stored = true;
    g_privacy.stored = true;
    Router& router = m_container->read(manualRouterProvider);
    waitForSignedOut();
    if (signedInFirst)
        m_container->notifier(authControllerProvider).setState(signedIn());

    router.navigate(u"/widget/connect"_s);
    QCOMPARE(router.location(), signedInFirst ? u"/home"_s : u"/auth"_s);
    QCOMPARE(m_container->read(pendingWidgetActionProvider), std::optional(WidgetAction::Connect));

    if (!signedInFirst) {
        m_container->notifier(authControllerProvider).setState(signedIn());
        QCOMPARE(router.location(), u"/home"_s);
    }

    QList<WidgetAction> performed;
    const auto perform = [&](WidgetAction a) {
        // Taken out of the cell before it is performed.
        QVERIFY(!m_container->read(pendingWidgetActionProvider).has_value());
        performed.append(a);
    };
    // A home screen that goes away before its first frame performs nothing.
    std::make_unique<WidgetActionGate>(*m_container, perform).reset();
    QCoreApplication::processEvents();
    QVERIFY(performed.isEmpty());
    QCOMPARE(m_container->read(pendingWidgetActionProvider), std::optional(WidgetAction::Connect));

    WidgetActionGate gate(*m_container, perform);
    QVERIFY(performed.isEmpty()); // not while the screen is being built
    QTRY_COMPARE(performed, QList<WidgetAction>{WidgetAction::Connect});
    QCoreApplication::processEvents();
    QCOMPARE(performed, QList<WidgetAction>{WidgetAction::Connect});
    QVERIFY(!m_container->read(pendingWidgetActionProvider).has_value());

    // A link while the home screen is shown is performed at once.
    router.navigate(u"/widget/disconnect"_s);
    QCOMPARE(performed, (QList<WidgetAction>{WidgetAction::Connect, WidgetAction::Disconnect}));
    QCOMPARE(router.location(), u"/home"_s);
}

void RouterTest::attributionLinkClaimsOnce_data() {
    QTest::addColumn<QString>("link");
    QTest::addColumn<QStringList>("claimed");
    QTest::newRow("click link") << u"/a/"_s + kClickId << QStringList{kClickId};
    QTest::newRow("extra segment") << u"/a/"_s + kClickId + u"/x"_s << QStringList{kClickId};
    QTest::newRow("empty identifier") << u"/a/"_s << QStringList{};
}

void RouterTest::attributionLinkClaimsOnce() {
    QFETCH(QString, link);
    QFETCH(QStringList, claimed);

    g_onboarding.stored = true;
    g_privacy.stored = true;
    Router& router = m_container->read(manualRouterProvider);
    waitForSignedOut();
    m_container->notifier(authControllerProvider).setState(signedIn());

    router.navigate(link);
    QCOMPARE(router.location(), u"/home"_s);
    router.refresh(); // a refresh runs the gates on "/home", not on the link again
    m_container->notifier(authControllerProvider).setState(signedIn(true));

    // A last claim marks the end: every claim before it has arrived by then.
    router.navigate(u"/a/"_s + kSentinelClickId);
    claimed.append(kSentinelClickId);
    claimed.sort();
    QTRY_COMPARE(claimedIds(), claimed);
}

QTEST_GUILESS_MAIN(RouterTest)
#include "tst_router.moc"

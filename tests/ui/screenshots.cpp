// Renders every screen of the shell in light and dark, in English and in Arabic, to PNG files, so
// that a person can look at them: tolvane-screenshots [output-dir [name-prefix]]. Nothing leaves
// the machine: the store is in memory, the service is an HTTPS server in this process on loopback,
// and the latencies are fixed figures that no probe measures.

#include "app/qml/screen_loader.h"
#include "app/router/routes.h"
#include "app/shell/qml_shell.h"
#include "app/strings/strings.h"
#include "core/auth/auth_controller.h"
#include "core/locations/locations_providers.h"
#include "core/storage/preferences.h"
#include "core/storage/secure_store.h"
#include "core/vpn/vpn_controller.h"
#include "core/vpn/vpn_stats.h"
#include "features/home/home_screen_state.h"
#include "find_item.h"
#include "state/container.h"
#include "support/await.h"
#include "support/fake_package_info.h"
#include "support/fake_secure_storage.h"
#include "support/https_test_server.h"
#include "support/local_service.h"
#include "support/system_brightness.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>

using namespace Qt::StringLiterals;
using tolvane::test::findItem;
using namespace std::chrono_literals;
using namespace tolvane;

namespace {

using Prepare = std::function<void(state::Container&)>;
using Settle = std::function<void(QQuickWindow&)>;

struct Shot {
    QString name;
    View view;
    QString offered;      // the page values, a JavaScript object
    int page = -1;        // the onboarding page to turn to
    Prepare prepare = {}; // the state the screen is shown in, before it is made
    Settle settle = {};   // changes made once the screen has settled (after its own loads)
    QStringList languages = {u"en-US"_s, u"ar"_s};
};

void wait(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The view as the screen stack shows it, in the application's window.
QString windowSource(const Shot& shot) {
    return uR"(import QtQuick
import Tolvane
AppWindow {
    visible: true
    LayoutMirroring.enabled: Str.rightToLeft
    LayoutMirroring.childrenInherit: true
    ScreenLoader {
        anchors.fill: parent
        module: "%1"
        type: "%2"
        offered: (%3)
    }
})"_s.arg(shot.view.module, shot.view.type, shot.offered);
}

View viewOf(const QString& location) {
    const auto match = matchRoute(location);
    return match ? match->route->view : notFoundView();
}

const QString kFirstRun = u"{ \"fromSettings\": false }"_s;

VpnLocation amsterdam() {
    return VpnLocation(u"nl-ams"_s, u"NL"_s, u"Netherlands"_s, u"Amsterdam"_s, 3);
}
VpnLocation tokyo() {
    return VpnLocation(u"jp-tyo"_s, u"JP"_s, u"Japan"_s, u"Tokyo"_s, 2);
}

Prepare lastConnected(const VpnLocation& location) {
    return [location](state::Container&) {
        test::await(SecureStore::instance().setLastLocation(location.toJson()));
    };
}

Prepare chosen(const VpnLocation& location) {
    return [location](state::Container& c) {
        c.set(selectedLocationProvider, std::optional<VpnLocation>(location));
    };
}

Prepare inPhase(VpnPhase phase, const VpnLocation& location, std::optional<QString> error = {}) {
    return [=](state::Container& c) {
        const std::optional<QDateTime> since =
            phase == VpnPhase::Connected
                ? std::optional(QDateTime::currentDateTime().addSecs(-3725))
                : std::nullopt;
        c.notifier(vpnControllerProvider)
            .setState(VpnState(phase, location, std::nullopt, since, error));
    };
}

Prepare both(Prepare a, Prepare b) {
    return [a, b](state::Container& c) {
        a(c);
        b(c);
    };
}

// The home screen in each of its looks; the main ones in Arabic and Japanese as well.
QList<Shot> homeShots() {
    const QStringList everyone{u"en-US"_s, u"ar"_s, u"ja"_s};
    const auto shot = [](const QString& name, Prepare prepare, Settle settle = {},
                         QStringList languages = {u"en-US"_s}) {
        return Shot{u"home-"_s + name,  viewOf(u"/home"_s), kFirstRun,           -1,
                    std::move(prepare), std::move(settle),  std::move(languages)};
    };
    const Settle traffic = [](QQuickWindow&) {
        state::Container::scope()
            .notifier(sessionBytesProvider)
            .setState(SessionBytes{48'210'000, 3'904'000});
    };
    // Where the platform can refuse, the sheet explains before the first connect.
    const Prepare refusingPlatform = [](state::Container& c) {
        c.set(vpnPermissionQueryProvider,
              VpnPermissionQuery([]() -> QCoro::Task<bool> { co_return false; }));
    };
    const Settle tapConnect = [](QQuickWindow& window) {
        if (auto* home = window.findChild<HomeScreenState*>())
            home->connectTap();
    };
    const auto error = [&](const QString& code) {
        return inPhase(VpnPhase::Error, amsterdam(), code);
    };
    return {
        shot(u"quick"_s, {}, {}, everyone),
        shot(u"quick-last"_s, lastConnected(tokyo())),
        shot(u"chosen"_s, chosen(amsterdam())),
        shot(u"chosen-last"_s, both(chosen(amsterdam()), lastConnected(tokyo())), {}, everyone),
        shot(u"connecting"_s, inPhase(VpnPhase::Connecting, amsterdam()), {}, everyone),
        shot(u"connected"_s, inPhase(VpnPhase::Connected, amsterdam()), traffic, everyone),
        shot(u"disconnecting"_s, inPhase(VpnPhase::Disconnecting, amsterdam())),
        shot(u"error-no-servers"_s, error(u"server_full"_s)),
        shot(u"error-permission"_s, error(u"vpn_permission_denied"_s)),
        shot(u"error-timeout"_s, error(u"tunnel_timeout"_s)),
        shot(u"error-generic"_s, error(u"tunnel_failed"_s), {}, everyone),
        shot(u"consent"_s, refusingPlatform, tapConnect, everyone),
    };
}

QJsonObject place(const QString& id, const QString& country, const QString& city, int online,
                  bool full, int shownMs) {
    // The ping port carries the figure the fixed probe answers; nothing is ever dialled.
    return QJsonObject{{u"id"_s, id},
                       {u"countryCode"_s, id.left(2).toUpper()},
                       {u"countryName"_s, country},
                       {u"city"_s, city},
                       {u"serversOnline"_s, online},
                       {u"atCapacity"_s, full},
                       {u"pingIp"_s, u"127.0.0.1"_s},
                       {u"pingPort"_s, shownMs}};
}

// Every look of a tile: the quickest, the selected one, one at capacity, each latency colour and
// an offline location.
Prepare servedLocations(test::HttpsTestServer& server) {
    return [&server](state::Container& container) {
        const QJsonArray list{
            place(u"us-nyc"_s, u"United States"_s, u"New York"_s, 4, false, 96),
            place(u"de-fra"_s, u"Germany"_s, u"Frankfurt"_s, 6, false, 24),
            place(u"nl-ams"_s, u"Netherlands"_s, u"Amsterdam"_s, 5, false, 18),
            place(u"gb-lon"_s, u"United Kingdom"_s, u"London"_s, 3, true, 41),
            place(u"jp-tyo"_s, u"Japan"_s, u"Tokyo"_s, 2, false, 212),
            place(u"br-sao"_s, u"Brazil"_s, u"S\u00e3o Paulo"_s, 0, false, 150),
        };
        server.route("GET", u"/v1/locations"_s, [list](const test::HttpRequest&) {
            return test::HttpResponse::json(200, QJsonObject{{u"locations"_s, list}});
        });
        container.set(latencyProbeProvider,
                      LatencyProbe([](QString, quint16 port) -> QCoro::Task<std::optional<int>> {
                          co_return int(port);
                      }));
        container.set(selectedLocationProvider,
                      std::optional(VpnLocation::fromJson(list.at(1).toObject())));
    };
}

// The locations screen: every tile look, the tuned card open, a search without a match, the
// load error.
QList<Shot> locationShots(test::HttpsTestServer& server) {
    const QStringList everyScript{u"en-US"_s, u"ar"_s, u"ja"_s};
    const Settle openTunedCard = [](QQuickWindow& window) {
        if (QQuickItem* card = findItem(window.contentItem(), u"tunedCard"_s))
            card->setProperty("open", true);
    };
    const Settle searchForNothing = [](QQuickWindow& window) {
        if (QQuickItem* field = findItem(window.contentItem(), u"searchField"_s)) {
            field->setProperty("text", u"Atlantis"_s);
            QMetaObject::invokeMethod(field, "textEdited");
        }
    };
    const Prepare failingLocations = [&server](state::Container&) {
        server.route("GET", u"/v1/locations"_s, [](const test::HttpRequest&) {
            return test::HttpResponse::error(503, u"unavailable"_s);
        });
    };
    const View view = viewOf(u"/locations"_s);
    return {
        {u"locations"_s, view, u"{}"_s, -1, servedLocations(server), {}, everyScript},
        {u"locations-tuned-open"_s, view, u"{}"_s, -1, servedLocations(server), openTunedCard,
         everyScript},
        {u"locations-no-match"_s, view, u"{}"_s, -1, servedLocations(server), searchForNothing,
         everyScript},
        {u"locations-error"_s, view, u"{}"_s, -1, failingLocations},
    };
}

// What the in-program service answers about the account; each shot sets it.
struct AccountAnswers {
    QJsonObject user;
    bool deviceRegistered = true;
    test::HttpResponse devices;
    test::HttpResponse slot = test::HttpResponse::error(403, u"device_limit_reached"_s);
};

AccountAnswers& answers() {
    static AccountAnswers current;
    return current;
}

void serveAccount(test::HttpsTestServer& server) {
    using test::HttpRequest;
    using test::HttpResponse;
    server.route("GET", u"/v1/me"_s, [](const HttpRequest&) {
        const QJsonValue device = answers().deviceRegistered
                                      ? QJsonValue(QJsonObject{{u"id"_s, u"this"_s}})
                                      : QJsonValue(QJsonValue::Null);
        return HttpResponse::json(200,
                                  QJsonObject{{u"user"_s, answers().user}, {u"device"_s, device}});
    });
    server.route("GET", u"/v1/me/devices"_s, [](const HttpRequest&) { return answers().devices; });
    server.route("POST", u"/v1/me/devices"_s, [](const HttpRequest&) { return answers().slot; });
    server.route("GET", u"/v1/vpn/session"_s,
                 [](const HttpRequest&) { return HttpResponse::error(404, u"no_session"_s); });
}

// Five devices of one account, seen over the last days; `current` marks this one.
test::HttpResponse fiveDevices(bool withCurrent) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto device = [&](const QString& id, const QString& platform, const QString& name,
                            const QString& version, int hoursAgo, bool current = false) {
        QJsonObject d{{u"id"_s, id},
                      {u"platform"_s, platform},
                      {u"name"_s, name},
                      {u"appVersion"_s, version},
                      {u"lastSeenAt"_s, now.addSecs(-3600 * hoursAgo).toString(Qt::ISODate)},
                      {u"current"_s, current}};
        return d;
    };
    QJsonArray list{device(u"d1"_s, u"windows"_s, u"DESKTOP-7Q2LM4"_s, u"1.0.3"_s, 0, withCurrent),
                    device(u"d2"_s, u"ios"_s, u"Anna's iPhone"_s, u"2.4.1"_s, 5),
                    device(u"d3"_s, u"android"_s, u"Pixel 8"_s, u"2.4.0"_s, 30),
                    device(u"d4"_s, u"macos"_s, u"MacBook Air"_s, u"1.0.2"_s, 74)};
    QJsonObject linux{
        {u"id"_s, u"d5"_s}, {u"platform"_s, u"linux"_s}, {u"name"_s, u"workstation"_s}};
    list.append(linux);
    return test::HttpResponse::json(200, QJsonObject{{u"devices"_s, list}});
}

// Someone signed in as `user` when the shot starts: a stored session the service accepts.
Prepare signedIn(QJsonObject user, bool deviceRegistered = true,
                 test::HttpResponse devices = fiveDevices(true)) {
    return [=](state::Container& c) {
        answers() = AccountAnswers{user, deviceRegistered, devices};
        test::await(SecureStore::instance().saveTokens(u"access"_s, u"refresh"_s));
        c.read(authControllerProvider);
        for (QDeadlineTimer deadline(5000);
             !loggedIn(c.read(authControllerProvider)) && !deadline.hasExpired();)
            wait(10);
    };
}

QJsonObject member() {
    return {{u"id"_s, u"u1"_s},
            {u"email"_s, u"you@example.com"_s},
            {u"isGuest"_s, false},
            {u"marketingOptIn"_s, true}};
}

QJsonObject guest() {
    return {{u"id"_s, u"g1"_s}, {u"email"_s, QJsonValue::Null}, {u"isGuest"_s, true}};
}

// Clicks nothing: asks the named control's action as a click would.
Settle press(const QString& objectName) {
    return [objectName](QQuickWindow& window) {
        if (QObject* item = window.findChild<QObject*>(objectName))
            QMetaObject::invokeMethod(item, "clicked");
        else
            std::fprintf(stderr, "no %s to press\n", qPrintable(objectName));
    };
}

// The settings, the account's devices and the device limit; the main ones in Arabic as well.
QList<Shot> accountShots() {
    const QStringList withArabic{u"en-US"_s, u"ar"_s};
    const auto shot = [](const QString& name, const QString& location, Prepare prepare,
                         Settle settle = {}, QStringList languages = {u"en-US"_s}) {
        return Shot{name,
                    viewOf(location),
                    kFirstRun,
                    -1,
                    std::move(prepare),
                    std::move(settle),
                    std::move(languages)};
    };
    const Prepare full = signedIn(member(), false, fiveDevices(false));
    const Prepare slow = [full](state::Container& c) {
        full(c);
        answers().slot = test::HttpResponse::error(403, u"device_limit_reached"_s).after(60'000ms);
    };
    return {
        shot(u"settings"_s, u"/settings"_s, signedIn(member()), {}, withArabic),
        shot(u"settings-guest"_s, u"/settings"_s, signedIn(guest())),
        shot(u"settings-delete"_s, u"/settings"_s, signedIn(member()), press(u"deleteAccountRow"_s),
             withArabic),
        shot(u"devices"_s, u"/settings/devices"_s, signedIn(member()), {}, withArabic),
        shot(u"device-limit"_s, u"/device-limit"_s, full, {}, withArabic),
        shot(u"device-limit-busy"_s, u"/device-limit"_s, slow, press(u"tryAgainButton"_s)),
        shot(u"device-limit-error"_s, u"/device-limit"_s,
             signedIn(member(), false, test::HttpResponse::error(503, u"server_unavailable"_s))),
    };
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    test::LocalService service; // its own home and settings, and the service on loopback
    if (!service.setUp()) {
        std::fprintf(stderr, "cannot start the local service\n");
        return 1;
    }
    serveAccount(service.server());
    const QString outDir = QDir(app.arguments().value(1, u"screenshots"_s)).absolutePath();
    if (!QDir().mkpath(outDir)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(outDir));
        return 1;
    }

    QList<Shot> shots{
        {u"splash"_s, viewOf(u"/splash"_s), kFirstRun},
        {u"onboarding-1"_s, viewOf(u"/onboarding"_s), kFirstRun, 0},
        {u"onboarding-2"_s, viewOf(u"/onboarding"_s), kFirstRun, 1},
        {u"onboarding-3"_s, viewOf(u"/onboarding"_s), kFirstRun, 2},
        {u"privacy-notice"_s, viewOf(u"/privacy-notice"_s), kFirstRun},
        {u"privacy-notice-review"_s, viewOf(u"/settings/privacy-notice"_s),
         u"{ \"fromSettings\": true }"_s},
        {u"auth"_s, viewOf(u"/auth"_s), kFirstRun},
        {u"code"_s, viewOf(u"/auth/code"_s), kFirstRun, -1,
         [](state::Container& c) {
             c.set(pendingEmailProvider, std::optional<QString>(u"you@example.com"_s));
         }},
    };
    shots += homeShots();
    shots += locationShots(service.server());
    shots += accountShots();
    // A second argument keeps only the shots whose names begin with it.
    const QString only = app.arguments().value(2);
    shots.removeIf([&](const Shot& shot) { return !shot.name.startsWith(only); });

    int written = 0;
    for (const bool dark : {false, true}) {
        test::setSystemBrightness(dark ? Brightness::Dark : Brightness::Light);
        for (const Shot& shot : shots) {
            for (const QString& language : shot.languages) {
                // Every picture starts from nothing: an empty store and a fresh state graph.
                test::FakeSecureStorage::install();
                test::FakePackageInfo::install();
                openPreferences()->clear();
                Str::setPreferredLanguagesSource([language] { return QStringList{language}; });
                Str::applyPreferredLocales();
                state::Container container;
                state::Container::setScope(&container);
                if (shot.prepare)
                    shot.prepare(container);

                QQmlEngine engine;
                prepareQmlEngine(engine);
                QQmlComponent component(&engine);
                component.setData(windowSource(shot).toUtf8(), QUrl(u"screenshot.qml"_s));
                std::unique_ptr<QObject> root(component.create());
                auto* window = qobject_cast<QQuickWindow*>(root.get());
                if (!window) {
                    std::fprintf(stderr, "%s: %s\n", qPrintable(shot.name),
                                 qPrintable(component.errorString()));
                    return 1;
                }
                // The view may finish compiling in the background while an import still loads.
                const auto* loader = window->findChild<ScreenLoader*>();
                for (QDeadlineTimer deadline(5000);
                     loader && !loader->item() && !deadline.hasExpired();)
                    wait(10);
                if (!loader || !loader->item()) {
                    std::fprintf(stderr, "%s: the view did not load\n", qPrintable(shot.name));
                    return 1;
                }
                if (shot.page >= 0) {
                    if (QObject* pager = window->findChild<QObject*>(u"onboardingPager"_s))
                        pager->setProperty("currentIndex", shot.page);
                }
                wait(300);
                if (shot.settle)
                    shot.settle(*window);
                // Let the entrance animations and the theme's transition finish.
                wait(1700);
                const QString suffix = language == u"en-US" ? QString() : u"-"_s + language;
                const QString file = QDir(outDir).filePath(
                    u"%1%2-%3.png"_s.arg(shot.name, suffix, dark ? u"dark"_s : u"light"_s));
                if (!window->grabWindow().save(file)) {
                    std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
                    return 1;
                }
                std::printf("%s\n", qPrintable(file));
                ++written;
                root.reset();
                state::Container::setScope(nullptr);
            }
        }
    }
    std::printf("%d screenshots in %s\n", written, qPrintable(outDir));
    return 0;
}

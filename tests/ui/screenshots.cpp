// Renders every screen of the shell in light and dark to PNG files, so that a person can look
// at them: tolvane-screenshots [output-dir [name-prefix]]. Nothing leaves the machine: the store
// is in memory and the service address is an unused loopback port.

#include "app/router/routes.h"
#include "app/shell/qml_shell.h"
#include "app/shell/screen_loader.h"
#include "app/state/container.h"
#include "app/strings/strings.h"
#include "core/auth/auth_controller.h"
#include "core/storage/preferences.h"
#include "core/storage/secure_store.h"
#include "core/vpn/vpn_controller.h"
#include "core/vpn/vpn_stats.h"
#include "features/home/home_screen_state.h"
#include "features/locations/locations_providers.h"
#include "support/await.h"
#include "support/fake_secure_storage.h"
#include "support/system_brightness.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>

using namespace Qt::StringLiterals;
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
    QStringList languages = {u"en-US"_s};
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
    return match ? match->route->view : unbuiltView();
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
            ->notifier(sessionBytesProvider)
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

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("TOLVANE_API_BASE_URL", "https://127.0.0.1:9");
    QGuiApplication app(argc, argv);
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
                openPreferences()->clear();
                Str::setPreferredLanguagesSource([language] { return QStringList{language}; });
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

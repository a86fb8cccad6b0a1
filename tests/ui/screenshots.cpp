// Renders every screen of the shell in light and dark to PNG files, so that a person can look
// at them: tolvane-screenshots [output-dir]. Nothing leaves the machine: the store is in memory,
// the service is an HTTPS server in this process on loopback, and the latencies are fixed figures
// that no probe measures.

#include "app/router/routes.h"
#include "app/shell/qml_shell.h"
#include "app/shell/screen_loader.h"
#include "app/state/container.h"
#include "app/strings/strings.h"
#include "core/auth/auth_controller.h"
#include "features/locations/locations_providers.h"
#include "support/fake_secure_storage.h"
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
using namespace tolvane;

namespace {

struct Shot {
    QString name;
    View view;
    QString offered; // the page values, a JavaScript object
    int page = -1;   // the onboarding page to turn to
    // Run before the view is made, and once it stands.
    std::function<void()> before = [] {};
    std::function<void(QQuickWindow&)> after = [](QQuickWindow&) {};
    QStringList languages{u"en-US"_s}; // the first one's file names carry no language
};

void wait(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A named item anywhere in the window's visual tree, list items included.
QQuickItem* findItem(QQuickItem* item, const QString& objectName) {
    if (!item || item->objectName() == objectName)
        return item;
    const QList<QQuickItem*> children = item->childItems();
    for (QQuickItem* child : children) {
        if (QQuickItem* found = findItem(child, objectName))
            return found;
    }
    return nullptr;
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
void serveLocations(test::HttpsTestServer& server, state::Container& container) {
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

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    test::LocalService service; // its own home and settings, and the service on loopback
    if (!service.setUp()) {
        std::fprintf(stderr, "cannot start the local service\n");
        return 1;
    }
    const QString outDir = QDir(app.arguments().value(1, u"screenshots"_s)).absolutePath();
    if (!QDir().mkpath(outDir)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(outDir));
        return 1;
    }

    test::FakeSecureStorage::install();
    state::Container container;
    state::Container::setScope(&container);
    container.set(pendingEmailProvider, std::optional<QString>(u"you@example.com"_s));

    const auto viewOf = [](const QString& location) {
        const auto match = matchRoute(location);
        return match ? match->route->view : unbuiltView();
    };
    const QString firstRun = u"{ \"fromSettings\": false }"_s;
    QList<Shot> shots{
        {u"splash"_s, viewOf(u"/splash"_s), firstRun},
        {u"onboarding-1"_s, viewOf(u"/onboarding"_s), firstRun, 0},
        {u"onboarding-2"_s, viewOf(u"/onboarding"_s), firstRun, 1},
        {u"onboarding-3"_s, viewOf(u"/onboarding"_s), firstRun, 2},
        {u"privacy-notice"_s, viewOf(u"/privacy-notice"_s), firstRun},
        {u"privacy-notice-review"_s, viewOf(u"/settings/privacy-notice"_s),
         u"{ \"fromSettings\": true }"_s},
        {u"auth"_s, viewOf(u"/auth"_s), firstRun},
        {u"code"_s, viewOf(u"/auth/code"_s), firstRun},
    };
    const QStringList everyScript{u"en-US"_s, u"ar"_s, u"ja"_s};
    const auto openTunedCard = [](QQuickWindow& window) {
        if (QQuickItem* card = findItem(window.contentItem(), u"tunedCard"_s))
            card->setProperty("open", true);
    };
    const auto searchForNothing = [](QQuickWindow& window) {
        if (QQuickItem* field = findItem(window.contentItem(), u"searchField"_s)) {
            field->setProperty("text", u"Atlantis"_s);
            QMetaObject::invokeMethod(field, "textEdited");
        }
    };
    const auto failLocations = [&] {
        service.server().route("GET", u"/v1/locations"_s, [](const test::HttpRequest&) {
            return test::HttpResponse::error(503, u"unavailable"_s);
        });
        container.invalidate(locationsProvider);
    };
    const auto useLocations = [&] {
        serveLocations(service.server(), container);
        container.invalidate(locationsProvider);
    };
    const auto nothing = [](QQuickWindow&) {};
    shots.append({
        {u"locations"_s, viewOf(u"/locations"_s), u"{}"_s, -1, useLocations, nothing, everyScript},
        {u"locations-tuned-open"_s, viewOf(u"/locations"_s), u"{}"_s, -1, useLocations,
         openTunedCard, everyScript},
        {u"locations-no-match"_s, viewOf(u"/locations"_s), u"{}"_s, -1, useLocations,
         searchForNothing, everyScript},
        {u"locations-error"_s, viewOf(u"/locations"_s), u"{}"_s, -1, failLocations, nothing},
    });

    int written = 0;
    for (const bool dark : {false, true}) {
        test::setSystemBrightness(dark ? Brightness::Dark : Brightness::Light);
        for (const Shot& shot : shots) {
            for (const QString& language : shot.languages) {
                Str::setPreferredLanguagesSource([language] { return QStringList{language}; });
                shot.before();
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
                // Data from the service and the entrance come first.
                wait(1000);
                shot.after(*window);
                // Let the animations and the theme's transition finish.
                wait(1000);
                const QString suffix = language == shot.languages.constFirst()
                                           ? QString()
                                           : u'-' + language.section(u'-', 0, 0);
                const QString file = QDir(outDir).filePath(
                    u"%1%2-%3.png"_s.arg(shot.name, suffix, dark ? u"dark"_s : u"light"_s));
                if (!window->grabWindow().save(file)) {
                    std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
                    return 1;
                }
                std::printf("%s\n", qPrintable(file));
                ++written;
            }
        }
    }
    std::printf("%d screenshots in %s\n", written, qPrintable(outDir));
    state::Container::setScope(nullptr);
    return 0;
}

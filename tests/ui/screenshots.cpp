// Renders every screen of the shell in light and dark to PNG files, so that a person can look
// at them: tolvane-screenshots [output-dir]. Nothing leaves the machine: the store is in memory
// and the service address is an unused loopback port.

#include "app/router/routes.h"
#include "app/shell/qml_shell.h"
#include "app/shell/screen_loader.h"
#include "app/state/container.h"
#include "app/strings/strings.h"
#include "core/auth/auth_controller.h"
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
#include <memory>

using namespace Qt::StringLiterals;
using namespace tolvane;

namespace {

struct Shot {
    QString name;
    View view;
    QString offered; // the page values, a JavaScript object
    int page = -1;   // the onboarding page to turn to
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

    test::FakeSecureStorage::install();
    Str::setPreferredLanguagesSource([] { return QStringList{u"en-US"_s}; });
    state::Container container;
    state::Container::setScope(&container);
    container.set(pendingEmailProvider, std::optional<QString>(u"you@example.com"_s));

    const auto viewOf = [](const QString& location) {
        const auto match = matchRoute(location);
        return match ? match->route->view : unbuiltView();
    };
    const QString firstRun = u"{ \"fromSettings\": false }"_s;
    const QList<Shot> shots{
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

    int written = 0;
    for (const bool dark : {false, true}) {
        test::setSystemBrightness(dark ? Brightness::Dark : Brightness::Light);
        for (const Shot& shot : shots) {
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
            // Let the entrance animations and the theme's transition finish.
            wait(2000);
            const QString file =
                QDir(outDir).filePath(u"%1-%2.png"_s.arg(shot.name, dark ? u"dark"_s : u"light"_s));
            if (!window->grabWindow().save(file)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
                return 1;
            }
            std::printf("%s\n", qPrintable(file));
            ++written;
        }
    }
    std::printf("%d screenshots in %s\n", written, qPrintable(outDir));
    state::Container::setScope(nullptr);
    return 0;
}

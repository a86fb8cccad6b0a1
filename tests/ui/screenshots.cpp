// Renders every screen of the shell in light and dark to PNG files, so that a person can look
// at them: tolvane-screenshots [output-dir]. Nothing leaves the machine: the store is in memory
// and the service address is an unused loopback port.

#include "app/shell/qml_shell.h"
#include "app/state/container.h"
#include "app/strings/strings.h"
#include "core/auth/auth_controller.h"
#include "support/fake_secure_storage.h"
#include "support/system_brightness.h"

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
    QString screen; // the QML element with its properties
    int page = -1;  // the onboarding page to turn to
};

void wait(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

QString windowSource(const QString& screen) {
    return uR"(import QtQuick
import Tolvane
AppWindow {
    visible: true
    %1
})"_s.arg(screen);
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

    const QList<Shot> shots{
        {u"splash"_s, u"SplashScreen { anchors.fill: parent }"_s},
        {u"onboarding-1"_s, u"OnboardingScreen { anchors.fill: parent }"_s, 0},
        {u"onboarding-2"_s, u"OnboardingScreen { anchors.fill: parent }"_s, 1},
        {u"onboarding-3"_s, u"OnboardingScreen { anchors.fill: parent }"_s, 2},
        {u"privacy-notice"_s, u"PrivacyNoticeScreen { anchors.fill: parent }"_s},
        {u"privacy-notice-review"_s,
         u"PrivacyNoticeScreen { anchors.fill: parent; fromSettings: true }"_s},
        {u"auth"_s, u"AuthScreen { anchors.fill: parent }"_s},
        {u"code"_s, u"CodeScreen { anchors.fill: parent }"_s},
    };

    int written = 0;
    for (const bool dark : {false, true}) {
        test::setSystemBrightness(dark ? Brightness::Dark : Brightness::Light);
        for (const Shot& shot : shots) {
            QQmlEngine engine;
            prepareQmlEngine(engine);
            QQmlComponent component(&engine);
            component.setData(windowSource(shot.screen).toUtf8(), QUrl(u"screenshot.qml"_s));
            std::unique_ptr<QObject> root(component.create());
            auto* window = qobject_cast<QQuickWindow*>(root.get());
            if (!window) {
                std::fprintf(stderr, "%s: %s\n", qPrintable(shot.name),
                             qPrintable(component.errorString()));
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

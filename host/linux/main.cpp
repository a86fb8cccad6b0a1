#include "instance_channel.h"
#include "plugin_registrant.h"

#include "tolvane/platform/app_link.h"
#include "tolvane/platform/descriptor_limit.h"
#include "tolvane/platform/engine_host.h"
#include "tolvane/platform/instance_activations.h"
#include "tolvane/platform/log.h"
#include "tolvane/platform/registry.h"
#include "tolvane/platform/window_manager.h"

#include <QApplication>
#include <QDir>
#include <QLibrary>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <QRect>

#include <cstdio>
#include <memory>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// Where and how large the window opens, in logical pixels.
constexpr QRect kInitialGeometry{10, 10, 1280, 720};

// Renders the first frame while the window is still fully transparent, then reveals it.
void presentWindow(QQuickWindow* window, bool reportFirstFrame) {
    window->setTitle(u"tolvanevpn"_s);
    window->setGeometry(kInitialGeometry);
    window->setOpacity(0);
    // Frames may be reported from the render thread faster than they are handled here.
    auto revealed = std::make_shared<bool>(false);
    QObject::connect(window, &QQuickWindow::frameSwapped, window,
                     [window, revealed, reportFirstFrame] {
                         if (std::exchange(*revealed, true))
                             return;
                         window->setOpacity(1);
                         if (reportFirstFrame) {
                             std::fputs("first-frame\n", stdout);
                             std::fflush(stdout);
                         }
                     });
    window->show();
}

// The link the desktop's handler for the scheme starts the program with; empty without one.
QString startLink(const QStringList& arguments) {
    if (arguments.size() <= 1)
        return {};
    if (arguments.size() > 2) {
        qCWarning(lcHost) << "started with" << arguments.size() - 1
                          << "arguments where it takes one link: starting as usual";
        return {};
    }
    return arguments.at(1);
}

// The route of a link: "/" without one, and for a link that is refused (one log line).
QString routeOf(const QString& link) {
    if (link.isEmpty())
        return u"/"_s;
    const tolvane::platform::LinkRoute parsed = tolvane::platform::routeForLink(link);
    if (parsed.accepted())
        return parsed.route;
    QString excerpt = link.left(80);
    for (QChar& c : excerpt) {
        if (!c.isPrint())
            c = u'?';
    }
    qCWarning(lcHost).noquote() << u"refused the link \"%1\":"_s.arg(excerpt)
                                << tolvane::platform::describeRefusal(parsed.refusal)
                                << "- starting as usual";
    return u"/"_s;
}

} // namespace

int main(int argc, char** argv) {
    // Latency probes hold a socket each; the usual soft limit would cut a long list short.
    tolvane::platform::raiseDescriptorLimit();
    // QApplication rather than QGuiApplication: the tray plug-in uses a widget menu.
    QApplication app(argc, argv);
    QApplication::setApplicationName(u"tolvanevpn"_s);
    QApplication::setOrganizationName(u"TolvaneVPN"_s);
    QApplication::setOrganizationDomain(u"tolvanevpn.com"_s);
    QApplication::setApplicationVersion(QStringLiteral(TOLVANE_HOST_VERSION));

    const QString link = startLink(QCoreApplication::arguments());
    const QString startRoute = routeOf(link);

    // One window per user: a later start hands its link to the running one and ends.
    using tolvane::host::InstanceChannel;
    auto channel = std::make_unique<InstanceChannel>(InstanceChannel::defaults());
    switch (channel->claim(startRoute == u"/" ? QString() : link)) {
    case InstanceChannel::Claim::HandedOver:
        qCInfo(lcHost) << "handed over to the running TolvaneVPN";
        return 0;
    case InstanceChannel::Claim::Unanswered:
        return 1;
    case InstanceChannel::Claim::Alone:
        channel.reset();
        break;
    case InstanceChannel::Claim::Owner:
        break;
    }

    auto& registry = tolvane::platform::PluginRegistry::global();
    registerPlugins(registry);
    auto ownActivations = std::make_unique<tolvane::platform::InstanceActivations>();
    auto* activations = ownActivations.get();
    registry.add(QString::fromLatin1(tolvane::platform::facility::instance),
                 std::move(ownActivations));
    if (channel)
        QObject::connect(
            channel.get(), &InstanceChannel::received, activations,
            [activations](const QString& handed) { activations->deliver(routeOf(handed)); });

    // By absolute path only: never let the loader search for the application library.
    const QString libraryPath =
        QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(u"data/libapp.so"_s);
    QLibrary library(libraryPath);
    auto entry = reinterpret_cast<tolvane::platform::AppEntryPoint>(
        library.resolve(tolvane::platform::appEntryPoint));
    if (!entry) {
        std::fprintf(stderr, "tolvanevpn: cannot load %s: %s\n", qPrintable(libraryPath),
                     qPrintable(library.errorString()));
        return 1;
    }

    QQmlApplicationEngine engine;
    // The window is created hidden; it gets its place, size and title here and is shown with its
    // first frame already drawn, so no empty window ever flashes up.
    const bool reportFirstFrame = qEnvironmentVariableIntValue("TOLVANE_REPORT_FIRST_FRAME") == 1;
    bool loadFailed = false;
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreated, &app,
                     [reportFirstFrame, &loadFailed, &registry](QObject* root, const QUrl& url) {
                         if (!root) {
                             std::fprintf(stderr, "tolvanevpn: cannot load %s\n",
                                          qPrintable(url.toString()));
                             loadFailed = true;
                             // Queued: it ends the loop also when the loop has not started yet
                             // (an entry point that suspends loads the root from inside it).
                             QMetaObject::invokeMethod(
                                 QCoreApplication::instance(), [] { QCoreApplication::exit(1); },
                                 Qt::QueuedConnection);
                             return;
                         }
                         auto* window = qobject_cast<QQuickWindow*>(root);
                         if (!window)
                             return;
                         presentWindow(window, reportFirstFrame);
                         // The window facility acts on this window from now on; its destroy()
                         // ends the loop with status 0.
                         using tolvane::platform::WindowManager;
                         if (auto* manager = registry.get<WindowManager>(
                                 QString::fromLatin1(tolvane::platform::facility::windowManager)))
                             manager->attachWindow(window);
                     });

    tolvane::platform::EngineHost host{&engine, &registry, QCoreApplication::arguments(),
                                       startRoute};
    if (entry(&host) != 0 || loadFailed) {
        std::fprintf(stderr, "tolvanevpn: the application did not start\n");
        return 1;
    }
    const int status = QApplication::exec();
    registry.clear();
    // Whatever else asked the loop to end meanwhile, a root that did not load is a failure.
    return loadFailed ? 1 : status;
}

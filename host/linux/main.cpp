#include "plugin_registrant.h"

#include "tolvane/platform/engine_host.h"
#include "tolvane/platform/registry.h"

#include <QApplication>
#include <QDir>
#include <QLibrary>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <cstdio>

using namespace Qt::StringLiterals;

int main(int argc, char** argv) {
    // QApplication rather than QGuiApplication: the tray plug-in uses a widget menu.
    QApplication app(argc, argv);
    QApplication::setApplicationName(u"tolvanevpn"_s);
    QApplication::setOrganizationName(u"TolvaneVPN"_s);
    QApplication::setOrganizationDomain(u"tolvanevpn.com"_s);
    QApplication::setApplicationVersion(QStringLiteral(TOLVANE_HOST_VERSION));

    auto& registry = tolvane::platform::PluginRegistry::global();
    registerPlugins(registry);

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
    tolvane::platform::EngineHost host{&engine, &registry, QCoreApplication::arguments()};
    if (entry(&host) != 0) {
        std::fprintf(stderr, "tolvanevpn: the application did not start\n");
        return 1;
    }
    for (QObject* root : engine.rootObjects()) {
        if (auto* window = qobject_cast<QQuickWindow*>(root))
            window->show();
    }
    const int status = QApplication::exec();
    registry.clear();
    return status;
}

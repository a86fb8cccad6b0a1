// An application library for the host's start-up test: its entry point loads a root as the
// environment variable TOLVANE_FAKE_APP says (the real application cannot be made to fail).
//   broken-now         a root that does not compile, loaded inside the entry point
//   broken-later       the same, loaded from the event loop (an entry point that suspends)
//   broken-then-quit   loaded from the loop, and something else asks the loop to end with 0
//   fine               a window that ends the program at once with status 0
#include "tolvane/platform/engine_host.h"

#include <QCoreApplication>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QTimer>

extern "C" Q_DECL_EXPORT int tolvane_app_main(tolvane::platform::EngineHost* host) {
    const QByteArray mode = qgetenv("TOLVANE_FAKE_APP");
    QPointer<QQmlApplicationEngine> engine = host->engine;
    const auto load = [engine, mode] {
        if (!engine)
            return;
        if (mode == "fine")
            engine->loadData("import QtQuick.Window\nWindow { Component.onCompleted: Qt.quit() }");
        else
            engine->loadData("this is not QML");
        if (mode == "broken-then-quit")
            QCoreApplication::quit();
    };
    if (mode == "broken-now")
        load();
    else
        QTimer::singleShot(0, load);
    return 0;
}

#include "app/router/router_provider.h"
#include "app/shell/qml_shell.h"
#include "app/shell/root_chain.h"
#include "app/strings/strings.h"
#include "core/telemetry_no_ops/apps_flyer_service.h"
#include "core/telemetry_no_ops/push_service.h"
#include "state/container.h"
#include "state/detach.h"

#include "tolvane/platform/engine_host.h"
#include "tolvane/platform/log.h"
#include "tolvane/platform/registry.h"
#include "tolvane/platform/window_manager.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QQmlApplicationEngine>

using namespace Qt::StringLiterals;

namespace {

QCoro::Task<void> appMain(QPointer<QQmlApplicationEngine> engine,
                          tolvane::platform::PluginRegistry* registry) {
    // 1. The host created the application object, so the toolkit is ready.
    // 2. The window facility, before anything of the interface runs.
    if (auto* window = registry->get<tolvane::platform::WindowManager>(
            QString::fromLatin1(tolvane::platform::facility::windowManager))) {
        try {
            co_await window->initialize();
        } catch (...) {
            qCWarning(lcWindow()).noquote()
                << "window facility did not initialise, starting without it:"
                << describeException();
        }
    }

    // 3. Push messaging: its answer does not matter, and nothing it does may stop start-up.
    try {
        tolvane::PushService push;
        co_await push.initializeFirebase();
    } catch (...) {
        qCWarning(lcTelemetry()).noquote()
            << "push initialisation failed, starting without it:" << describeException();
    }

    // 4. The container lives until the process ends.
    static tolvane::state::Container container;
    tolvane::state::Container::setScope(&container);

    // 5. Install attribution, not awaited.
    tolvane::detach("attribution start", container.read(tolvane::appsFlyerServiceProvider).init());

    // 6. The root chain, then TolvaneVpnApp in its window.
    static tolvane::RootChain chain(container, *registry);
    if (!engine)
        co_return;
    tolvane::Str::applyPreferredLocales();
    tolvane::prepareQmlEngine(*engine);
    engine->load(tolvane::rootComponentUrl());
}

// Runs the start-up; one that fails before its root is loaded ends the process with status 1,
// as a root that fails to load does (the host sees that one itself).
QCoro::Task<void> startApp(QPointer<QQmlApplicationEngine> engine,
                           tolvane::platform::PluginRegistry* registry) {
    try {
        co_await appMain(engine, registry);
    } catch (const std::exception& e) {
        qCCritical(lcHost()) << "start-up failed:" << e.what();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    }
}

} // namespace

// The host watches the engine for the root window; a root that fails to load ends the program.
extern "C" Q_DECL_EXPORT int tolvane_app_main(tolvane::platform::EngineHost* host) {
    if (!host || !host->engine)
        return 1;
    // Read when the router is first built, which happens after this.
    tolvane::setPlatformStartRoute(host->startRoute);
    startApp(host->engine,
             host->registry ? host->registry : &tolvane::platform::PluginRegistry::global());
    return 0;
}

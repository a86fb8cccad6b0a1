#include "app/state/container.h"

#include "tolvane/platform/engine_host.h"

#include <QCoro/QCoroTask>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace {

QCoro::Task<void> appMain(tolvane::platform::EngineHost* host) {
    // The container lives until the process ends.
    static tolvane::state::Container container;
    tolvane::state::Container::setScope(&container);
    host->engine->load(QUrl(u"qrc:/tolvane/Root.qml"_s));
    co_return;
}

} // namespace

extern "C" Q_DECL_EXPORT int tolvane_app_main(tolvane::platform::EngineHost* host) {
    if (!host || !host->engine)
        return 1;
    QQuickStyle::setStyle(u"Material"_s);
    appMain(host);
    return host->engine->rootObjects().isEmpty() ? 1 : 0;
}

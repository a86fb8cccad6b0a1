#pragma once

#include <QString>
#include <QStringList>

class QQmlApplicationEngine;

namespace tolvane::platform {

class PluginRegistry;

// What the host hands the application library's entry point.
struct EngineHost {
    QQmlApplicationEngine* engine = nullptr;
    PluginRegistry* registry = nullptr;
    QStringList arguments; // handed over, never read by the application
    // The route of the link the program was started with, "/" without one.
    QString startRoute = QStringLiteral("/");
};

// The application library's one exported symbol.
inline constexpr const char* appEntryPoint = "tolvane_app_main";
using AppEntryPoint = int (*)(EngineHost*);

} // namespace tolvane::platform

#pragma once

#include <QHash>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <span>

namespace tolvane {

namespace routes {
Q_NAMESPACE
QML_NAMED_ELEMENT(Route)

// The screens the router shows; `Unknown` is its page for a location that matches no route or
// whose redirects did not settle.
enum class Screen {
    Splash,
    Onboarding,
    PrivacyNotice,
    Auth,
    Code,
    DeviceLimit,
    Home,
    Locations,
    Settings,
    Devices,
    Unknown,
};
Q_ENUM_NS(Screen)

} // namespace routes

using routes::Screen;

// The view that shows a route: a QML type, found by its module and its name.
struct View {
    QString module; // "Tolvane.Auth"
    QString type;   // "AuthScreen"

    bool operator==(const View&) const = default;
};

// The page for a location that no route matches (Screen::Unknown): says so and names it.
View notFoundView();

struct RouteDefinition {
    QString pattern; // segments beginning with ':' are path parameters
    Screen screen;
    View view;
    bool fromSettings = false; // the privacy notice opened for review from the settings
};

// The flat route table: every route is top level and every screen is built without parameters.
std::span<const RouteDefinition> routeTable();

struct RouteMatch {
    const RouteDefinition* route = nullptr;
    QHash<QString, QString> parameters; // percent-decoded
};

// The route whose pattern matches `path` segment by segment (parameters match one non-empty
// segment), or nothing. `path` carries no query.
std::optional<RouteMatch> matchRoute(const QString& path);

// `location` without its query and fragment.
QString locationPath(const QString& location);

} // namespace tolvane

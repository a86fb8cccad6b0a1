#include "app/router/routes.h"

#include <QStringList>
#include <QUrl>

#include <array>

namespace tolvane {

using namespace Qt::StringLiterals;

std::span<const RouteDefinition> routeTable() {
    static const std::array<RouteDefinition, 13> table{{
        {u"/splash"_s, Screen::Splash},
        {u"/onboarding"_s, Screen::Onboarding},
        {u"/privacy-notice"_s, Screen::PrivacyNotice, false},
        {u"/settings/privacy-notice"_s, Screen::PrivacyNotice, true},
        {u"/auth"_s, Screen::Auth},
        {u"/auth/code"_s, Screen::Code},
        {u"/device-limit"_s, Screen::DeviceLimit},
        {u"/home"_s, Screen::Home},
        {u"/locations"_s, Screen::Locations},
        // Inbound links; the gates rewrite both before they are shown.
        {u"/widget/:action"_s, Screen::Home},
        {u"/a/:clickId"_s, Screen::Home},
        {u"/settings"_s, Screen::Settings},
        {u"/settings/devices"_s, Screen::Devices},
    }};
    return table;
}

QString locationPath(const QString& location) {
    for (qsizetype i = 0; i < location.size(); ++i) {
        if (location.at(i) == u'?' || location.at(i) == u'#')
            return location.left(i);
    }
    return location;
}

std::optional<RouteMatch> matchRoute(const QString& path) {
    if (!path.startsWith(u'/'))
        return std::nullopt;
    const QStringList segments = path.mid(1).split(u'/');
    for (const RouteDefinition& route : routeTable()) {
        const QStringList pattern = route.pattern.mid(1).split(u'/');
        if (pattern.size() != segments.size())
            continue;
        RouteMatch match{&route, {}};
        bool matches = true;
        for (qsizetype i = 0; i < pattern.size() && matches; ++i) {
            const QString& want = pattern.at(i);
            const QString& have = segments.at(i);
            if (want.startsWith(u':')) {
                matches = !have.isEmpty();
                match.parameters.insert(want.mid(1), QUrl::fromPercentEncoding(have.toUtf8()));
            } else {
                matches = want == have;
            }
        }
        if (matches)
            return match;
    }
    return std::nullopt;
}

} // namespace tolvane

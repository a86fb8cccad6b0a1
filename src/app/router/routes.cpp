#include "app/router/routes.h"

#include <QStringList>
#include <QUrl>

#include <array>

namespace tolvane {

using namespace Qt::StringLiterals;

View notFoundView() {
    return {u"Tolvane"_s, u"NotFoundScreen"_s};
}

std::span<const RouteDefinition> routeTable() {
    // clang-format off
    static const std::array<RouteDefinition, 13> table{{
        {u"/splash"_s,                  Screen::Splash,        {u"Tolvane.Splash"_s, u"SplashScreen"_s}},
        {u"/onboarding"_s,              Screen::Onboarding,    {u"Tolvane.Onboarding"_s, u"OnboardingScreen"_s}},
        {u"/privacy-notice"_s,          Screen::PrivacyNotice, {u"Tolvane.Privacy"_s, u"PrivacyNoticeScreen"_s}, false},
        {u"/settings/privacy-notice"_s, Screen::PrivacyNotice, {u"Tolvane.Privacy"_s, u"PrivacyNoticeScreen"_s}, true},
        {u"/auth"_s,                    Screen::Auth,          {u"Tolvane.Auth"_s, u"AuthScreen"_s}},
        {u"/auth/code"_s,               Screen::Code,          {u"Tolvane.Auth"_s, u"CodeScreen"_s}},
        {u"/device-limit"_s,            Screen::DeviceLimit,   {u"Tolvane.Devices"_s, u"DeviceLimitScreen"_s}},
        {u"/home"_s,                    Screen::Home,          {u"Tolvane.Home"_s, u"HomeScreen"_s}},
        {u"/locations"_s,               Screen::Locations,     {u"Tolvane.Locations"_s, u"LocationsScreen"_s}},
        // Inbound links; the gates rewrite both before they are shown.
        {u"/widget/:action"_s,          Screen::Home,          {u"Tolvane.Home"_s, u"HomeScreen"_s}},
        {u"/a/:clickId"_s,              Screen::Home,          {u"Tolvane.Home"_s, u"HomeScreen"_s}},
        {u"/settings"_s,                Screen::Settings,      {u"Tolvane.Settings"_s, u"SettingsScreen"_s}},
        {u"/settings/devices"_s,        Screen::Devices,       {u"Tolvane.Devices"_s, u"DevicesScreen"_s}},
    }};
    // clang-format on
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

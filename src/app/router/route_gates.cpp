#include "app/router/route_gates.h"

#include "app/router/routes.h"

#include <QUrl>

namespace tolvane {

using namespace Qt::StringLiterals;

namespace {

const QString kSplash = u"/splash"_s;
const QString kOnboarding = u"/onboarding"_s;
const QString kPrivacyNotice = u"/privacy-notice"_s;
const QString kAuth = u"/auth"_s;
const QString kCode = u"/auth/code"_s;
const QString kDeviceLimit = u"/device-limit"_s;
const QString kHome = u"/home"_s;

std::optional<QString> stayAt(const QString& target, const QString& location) {
    if (location == target)
        return std::nullopt;
    return target;
}

// The click identifier of an "/a/..." location: the route's parameter when it matches, else the
// text after "/a/" up to the next "/".
QString clickIdOf(const QString& location) {
    if (const auto match = matchRoute(location); match && match->parameters.contains(u"clickId"_s))
        return match->parameters.value(u"clickId"_s);
    const QString rest = location.mid(3);
    const qsizetype slash = rest.indexOf(u'/');
    return QUrl::fromPercentEncoding((slash < 0 ? rest : rest.left(slash)).toUtf8());
}

} // namespace

GateDecision routeGates(const QString& path, const GateInputs& in) {
    GateDecision decision;
    QString location = path;

    if (const auto action = widgetActionFromPath(location)) {
        decision.action = action;
        location = kHome;
    }
    if (location.startsWith(u"/a/")) {
        const QString clickId = clickIdOf(location);
        if (!clickId.isEmpty())
            decision.claimClickId = clickId;
        location = kHome;
    }
    const bool changed = location != path;
    // A link location is never kept: running the gates on it again would repeat its effects.
    const auto orChanged = [&]() -> std::optional<QString> {
        return changed ? std::optional<QString>(location) : std::nullopt;
    };

    if (std::holds_alternative<AuthUnknown>(in.account)) {
        decision.redirect = stayAt(kSplash, location);
        return decision;
    }

    if (std::holds_alternative<AuthLoggedOut>(in.account)) {
        if (!in.onboarded)
            decision.redirect = stayAt(kOnboarding, location);
        else if (in.privacyKnown && !in.accepted)
            decision.redirect = stayAt(kPrivacyNotice, location);
        else if (in.accepted)
            decision.redirect = location == kAuth || location == kCode
                                    ? std::nullopt
                                    : std::optional<QString>(kAuth);
        else
            decision.redirect = orChanged();
        return decision;
    }

    const AuthLoggedIn& signedIn = std::get<AuthLoggedIn>(in.account);
    if (in.privacyKnown && !in.accepted)
        decision.redirect = stayAt(kPrivacyNotice, location);
    else if (!signedIn.deviceRegistered)
        decision.redirect = stayAt(kDeviceLimit, location);
    else if (location == kSplash || location == kOnboarding || location == kPrivacyNotice ||
             location == kDeviceLimit)
        decision.redirect = kHome;
    else if (location.startsWith(kAuth) && !signedIn.user.isGuest())
        decision.redirect = kHome;
    else
        decision.redirect = orChanged();
    return decision;
}

} // namespace tolvane

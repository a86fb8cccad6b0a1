// Inbound links and the router's path handling: a location of any text goes through the router
// with the route gates, under the account state and flags the first byte picks. Whatever the
// path, the router settles on a location the gates keep, within its redirect limit; a link's
// action and click identifier are what the link says, and only a click identifier reaches a claim.
// The same text as the program's link argument (as it is, and behind the scheme) becomes, if
// anything, one of the two link routes, which the gates never keep.

#include "app/router/route_gates.h"
#include "app/router/router.h"
#include "app/router/routes.h"
#include "core/attribution/click_id.h"
#include "core/widget/widget_action.h"
#include "support/check.h"

#include "tolvane/platform/app_link.h"

#include <QUrl>

using namespace Qt::StringLiterals;
using namespace tolvane;

namespace {

GateInputs inputsFrom(std::uint8_t pick) {
    GateInputs in;
    switch (pick % 4) {
    case 0:
        in.account = AuthUnknown{};
        break;
    case 1:
        in.account = AuthLoggedOut{};
        break;
    default:
        in.account = AuthLoggedIn{User(u"u1"_s, {}, false, pick % 4 == 3), bool(pick & 0x04)};
        break;
    }
    in.onboarded = pick & 0x08;
    in.accepted = pick & 0x10;
    in.privacyKnown = pick & 0x20;
    return in;
}

void checkClaim(const QString& clickId) {
    FUZZ_CHECK(!clickId.isEmpty(), "an empty identifier is never claimed");
    if (const std::optional<QString> sent = claimableClickId(clickId)) {
        FUZZ_CHECK(sent->size() == 36 && isClickId(*sent), "a claim sends a click identifier");
        FUZZ_CHECK(sent->compare(clickId, Qt::CaseInsensitive) == 0,
                   "a claim sends the identifier the link carried");
    }
}

// Every navigation path: the start location, navigate, push and a refresh.
void checkRouter(const QString& location, const GateInputs& in) {
    int gateRuns = 0;
    Router router(location, [&](const QString& path) {
        ++gateRuns;
        const GateDecision decision = routeGates(path, in);
        if (decision.claimClickId)
            checkClaim(*decision.claimClickId);
        return decision.redirect;
    });
    const auto settled = [&](const char* what) {
        const Router::Entry& top = router.current();
        FUZZ_CHECK(!top.redirectLimitReached, what);
        const GateDecision again = routeGates(locationPath(top.location), in);
        FUZZ_CHECK(!again.redirect && !again.action && !again.claimClickId,
                   "the router settles on a location the gates keep as it is");
    };
    settled("the start location settles within the redirect limit");
    router.navigate(location);
    settled("a navigation settles within the redirect limit");
    router.push(location);
    settled("a push settles within the redirect limit");
    FUZZ_CHECK(router.stack().size() == 2, "a push adds one screen");
    const int runsBefore = gateRuns;
    router.refresh();
    FUZZ_CHECK(gateRuns == runsBefore + 1 && router.stack().size() == 2,
               "a refresh on a settled location changes nothing");
}

// The decision on the raw link: its action and its click identifier.
void checkLink(const QString& location, const GateInputs& in) {
    const QString path = locationPath(location);
    const GateDecision decision = routeGates(path, in);
    FUZZ_CHECK(decision.action == widgetActionFromPath(path),
               "a link leaves the action its path names");
    if (decision.action || decision.claimClickId)
        FUZZ_CHECK(decision.redirect.has_value(), "a link location is never kept");
    FUZZ_CHECK(!(decision.action && decision.claimClickId), "a widget link claims nothing");
}

// An identifier percent-encoded into a link arrives as it was.
void checkEncodedClickId(const QString& clickId, const GateInputs& in) {
    if (clickId.isEmpty())
        return;
    const QString link = u"/a/"_s + QString::fromLatin1(QUrl::toPercentEncoding(clickId));
    FUZZ_CHECK(routeGates(link, in).claimClickId == clickId,
               "an encoded click identifier is claimed exactly");
    const auto match = matchRoute(link);
    FUZZ_CHECK(match && match->parameters.value(u"clickId"_s) == clickId,
               "the link route carries the identifier decoded");
}

// The program's link argument: an accepted link is a link route whose action or click
// identifier is the link's own text, and the gates move it on at once.
void checkProgramLink(const QString& text, const GateInputs& in) {
    for (const QString& link :
         {text, QString::fromLatin1(platform::linkScheme) + u"://"_s + text}) {
        const platform::LinkRoute parsed = platform::routeForLink(link);
        FUZZ_CHECK(parsed.accepted() == !parsed.route.isEmpty(),
                   "a link has a route exactly when it is accepted");
        if (!parsed.accepted())
            continue;
        FUZZ_CHECK(link.size() <= platform::kMaxLinkLength, "an accepted link is not over-long");
        FUZZ_CHECK(link.endsWith(parsed.route.mid(1)), "the route is the link's own path");
        const auto match = matchRoute(parsed.route);
        FUZZ_CHECK(match && (match->route->pattern == u"/widget/:action" ||
                             match->route->pattern == u"/a/:clickId"),
                   "an accepted link is one of the two link routes");
        const GateDecision decision = routeGates(parsed.route, in);
        FUZZ_CHECK(decision.redirect.has_value(), "the gates never keep a link route");
        if (match->route->pattern == u"/a/:clickId")
            FUZZ_CHECK(decision.claimClickId == parsed.route.mid(3) && !decision.action,
                       "a click link claims exactly its identifier");
        else
            FUZZ_CHECK(decision.action && !decision.claimClickId,
                       "a widget link leaves its action");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const GateInputs in = inputsFrom(data[0]);
    const QString location = QString::fromUtf8(fuzz::bytes(data + 1, size - 1));
    checkLink(location, in);
    checkRouter(location, in);
    checkEncodedClickId(location, in);
    checkProgramLink(location, in);
    return 0;
}

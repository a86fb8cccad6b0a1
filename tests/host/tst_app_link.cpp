// The program's link argument: which texts become which start route, and that what a link
// becomes is only ever one of the two link routes, which the route gates turn into the home
// screen with the link's action or claim.

#include "app/router/route_gates.h"
#include "app/router/routes.h"
#include "core/widget/widget_action.h"

#include "tolvane/platform/app_link.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace tolvane;
using platform::LinkRefusal;

Q_DECLARE_METATYPE(tolvane::platform::LinkRefusal)

namespace {

const QString kUuid = u"3f2b8c1e-9a4d-4e6f-b1c2-7d8e9f0a1b2c"_s;

void linkTable() {
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("route");
    QTest::addColumn<LinkRefusal>("refusal");
    const auto accept = [](const char* name, const QString& link, const QString& route) {
        QTest::newRow(name) << link << route << LinkRefusal::None;
    };
    const auto refuse = [](const char* name, const QString& link, LinkRefusal why) {
        QTest::newRow(name) << link << QString() << why;
    };

    accept("connect", u"tolvanevpn://widget/connect"_s, u"/widget/connect"_s);
    accept("toggle", u"tolvanevpn://widget/toggle"_s, u"/widget/toggle"_s);
    accept("disconnect", u"tolvanevpn://widget/disconnect"_s, u"/widget/disconnect"_s);
    accept("open", u"tolvanevpn://widget/open"_s, u"/widget/open"_s);
    accept("scheme in capitals", u"TolvaneVPN://widget/open"_s, u"/widget/open"_s);
    accept("click", u"tolvanevpn://a/"_s + kUuid, u"/a/"_s + kUuid);
    accept("click in capitals", u"tolvanevpn://a/"_s + kUuid.toUpper(), u"/a/"_s + kUuid.toUpper());
    accept("click of letters, digits, - and _", u"tolvanevpn://a/Ab_9-z"_s, u"/a/Ab_9-z"_s);
    accept("click of 64 characters", u"tolvanevpn://a/"_s + QString(64, u'c'),
           u"/a/"_s + QString(64, u'c'));

    refuse("empty", QString(), LinkRefusal::OtherScheme);
    refuse("web page", u"https://tolvanevpn.com/widget/connect"_s, LinkRefusal::OtherScheme);
    refuse("longer scheme", u"tolvanevpn2://widget/connect"_s, LinkRefusal::OtherScheme);
    refuse("a bare route", u"/widget/connect"_s, LinkRefusal::OtherScheme);
    refuse("an option", u"--help"_s, LinkRefusal::OtherScheme);
    refuse("no //", u"tolvanevpn:widget/connect"_s, LinkRefusal::UnknownForm);
    refuse("empty host", u"tolvanevpn:///widget/connect"_s, LinkRefusal::UnknownForm);
    refuse("another route", u"tolvanevpn://settings/devices"_s, LinkRefusal::UnknownForm);
    refuse("another route, one segment", u"tolvanevpn://settings"_s, LinkRefusal::UnknownForm);
    refuse("kind in capitals", u"tolvanevpn://WIDGET/connect"_s, LinkRefusal::UnknownForm);
    refuse("no action", u"tolvanevpn://widget"_s, LinkRefusal::UnknownForm);
    refuse("extra path", u"tolvanevpn://widget/connect/now"_s, LinkRefusal::UnknownForm);
    refuse("trailing slash", u"tolvanevpn://widget/connect/"_s, LinkRefusal::UnknownForm);
    refuse("query", u"tolvanevpn://widget/connect?server=de"_s, LinkRefusal::UnknownForm);
    refuse("fragment", u"tolvanevpn://widget/connect#top"_s, LinkRefusal::UnknownForm);
    refuse("user", u"tolvanevpn://me@widget/connect"_s, LinkRefusal::UnknownForm);
    refuse("port", u"tolvanevpn://widget:80/connect"_s, LinkRefusal::UnknownForm);
    refuse("click climbing out", u"tolvanevpn://a/../settings"_s, LinkRefusal::UnknownForm);
    refuse("empty action", u"tolvanevpn://widget/"_s, LinkRefusal::UnknownAction);
    refuse("action in capitals", u"tolvanevpn://widget/Connect"_s, LinkRefusal::UnknownAction);
    refuse("unknown action", u"tolvanevpn://widget/quit"_s, LinkRefusal::UnknownAction);
    refuse("encoded action", u"tolvanevpn://widget/%63onnect"_s, LinkRefusal::UnknownAction);
    refuse("empty click", u"tolvanevpn://a/"_s, LinkRefusal::BadClickId);
    refuse("click of 65 characters", u"tolvanevpn://a/"_s + QString(65, u'c'),
           LinkRefusal::BadClickId);
    refuse("encoded slash in a click", u"tolvanevpn://a/x%2F..%2Fsettings"_s,
           LinkRefusal::BadClickId);
    refuse("space in a click", u"tolvanevpn://a/ab cd"_s, LinkRefusal::BadClickId);
    refuse("line break in a click", u"tolvanevpn://a/ab\ncd"_s, LinkRefusal::BadClickId);
    refuse("dots for a click", u"tolvanevpn://a/.."_s, LinkRefusal::BadClickId);
    refuse("letter beyond ASCII", u"tolvanevpn://a/caf\u00e9"_s, LinkRefusal::BadClickId);
    refuse("digit beyond ASCII", u"tolvanevpn://a/\u0661\u0662"_s, LinkRefusal::BadClickId);
    refuse("over-long, before anything else", u"tolvanevpn://widget/"_s + QString(500, u'x'),
           LinkRefusal::TooLong);
}

// A signed-in user past every first-run page: the gates let the home screen through.
GateInputs signedIn() {
    GateInputs in;
    in.account = AuthLoggedIn{User(u"u-1"_s, u"a@example.com"_s)};
    in.onboarded = true;
    in.accepted = true;
    in.privacyKnown = true;
    return in;
}

} // namespace

class TestAppLink : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void routeOrRefusal_data() { linkTable(); }
    void routeOrRefusal() {
        QFETCH(QString, link);
        QFETCH(QString, route);
        QFETCH(LinkRefusal, refusal);
        const platform::LinkRoute parsed = platform::routeForLink(link);
        QCOMPARE(parsed.refusal, refusal);
        QCOMPARE(parsed.route, route);
        QCOMPARE(parsed.accepted(), refusal == LinkRefusal::None);
        QVERIFY(!platform::describeRefusal(refusal).isEmpty());
    }

    // An accepted link is one of the two link routes, and the gates make of it the home screen
    // with the link's action, or its claim; nothing else is reachable through a link.
    void acceptedLinksLeadHome_data() { linkTable(); }
    void acceptedLinksLeadHome() {
        QFETCH(QString, link);
        QFETCH(QString, route);
        if (route.isEmpty())
            return;
        const platform::LinkRoute parsed = platform::routeForLink(link);
        const std::optional<RouteMatch> match = matchRoute(parsed.route);
        QVERIFY(match);
        QVERIFY2(match->route->pattern == u"/widget/:action" ||
                     match->route->pattern == u"/a/:clickId",
                 qPrintable(match->route->pattern));
        const GateDecision decision = routeGates(parsed.route, signedIn());
        QCOMPARE(decision.redirect, std::optional<QString>(u"/home"_s));
        if (match->route->pattern == u"/widget/:action") {
            QCOMPARE(decision.action, widgetActionFromPath(parsed.route));
            QVERIFY(decision.action);
            QVERIFY(!decision.claimClickId);
        } else {
            QCOMPARE(decision.claimClickId,
                     std::optional<QString>(match->parameters.value(u"clickId"_s)));
            QVERIFY(!decision.action);
        }
    }

    // Each action the home screen performs has its link.
    void everyWidgetActionHasALink() {
        for (const WidgetAction action : {WidgetAction::Toggle, WidgetAction::Connect,
                                          WidgetAction::Disconnect, WidgetAction::Open}) {
            const QString name = widgetActionText(action).section(u'.', 1);
            const platform::LinkRoute parsed =
                platform::routeForLink(u"tolvanevpn://widget/"_s + name);
            QVERIFY2(parsed.accepted(), qPrintable(name));
            QCOMPARE(widgetActionFromPath(parsed.route), std::optional<WidgetAction>(action));
        }
    }
};

QTEST_GUILESS_MAIN(TestAppLink)
#include "tst_app_link.moc"

#include "app/router/router_provider.h"

#include "state/detach.h"

#include "core/attribution/attribution_service.h"
#include "core/auth/auth_controller.h"
#include "core/storage/secure_store.h"
#include "core/widget/widget_action.h"

#include <QJSEngine>

namespace tolvane {

using namespace Qt::StringLiterals;

namespace {

// Whether the introduction pages were finished.
const state::FutureProvider<bool> onboardingDoneProvider{
    "_onboardingDoneProvider",
    [](state::Ref& ref) { return ref.watch(secureStoreProvider).onboardingDone(); }};

// Whether the privacy notice was accepted.
const state::FutureProvider<bool> privacyNoticeProvider{
    "_privacyNoticeProvider",
    [](state::Ref& ref) { return ref.watch(secureStoreProvider).privacyNoticeAccepted(); }};

QString g_platformStartRoute = u"/"_s;

} // namespace

void invalidateOnboarding(state::Ref& ref) {
    ref.invalidate(onboardingDoneProvider);
}
void invalidateOnboarding(state::Container& container) {
    container.invalidate(onboardingDoneProvider);
}
void invalidatePrivacyNotice(state::Ref& ref) {
    ref.invalidate(privacyNoticeProvider);
}
void invalidatePrivacyNotice(state::Container& container) {
    container.invalidate(privacyNoticeProvider);
}

void setPlatformStartRoute(const QString& route) {
    g_platformStartRoute = route;
}

QString startLocation(const QString& platformRoute) {
    return platformRoute.isEmpty() || platformRoute == u"/" ? u"/splash"_s : platformRoute;
}

GateInputs readGateInputs(state::Container& container, const GateFlags& flags) {
    GateInputs in;
    in.account = container.read(authControllerProvider);
    const state::AsyncValue<bool> onboarding = container.read(flags.onboarding);
    const state::AsyncValue<bool> privacy = container.read(flags.privacy);
    in.onboarded = onboarding.valueOrNull() && *onboarding.valueOrNull();
    in.accepted = privacy.valueOrNull() && *privacy.valueOrNull();
    in.privacyKnown = privacy.hasValue();
    return in;
}

std::shared_ptr<Router> createGatedRouter(state::Ref& ref, const GateFlags& flags,
                                          const QString& start) {
    state::Container& container = ref.container();
    // The flags start loading now; until they have loaded the gates treat them as not set.
    container.read(flags.onboarding);
    container.read(flags.privacy);

    auto gates = [&container, onboarding = &flags.onboarding,
                  privacy = &flags.privacy](const QString& path) -> std::optional<QString> {
        const GateDecision decision =
            routeGates(path, readGateInputs(container, {*onboarding, *privacy}));
        if (decision.action)
            container.set(pendingWidgetActionProvider, decision.action);
        if (decision.claimClickId)
            detach(
                "attribution claim",
                container.read(attributionServiceProvider).claimFromLink(*decision.claimClickId));
        return decision.redirect;
    };
    auto router = std::make_shared<Router>(start, std::move(gates));

    // Listened to, not watched: the router itself is never rebuilt.
    Router* raw = router.get();
    ref.listen(authControllerProvider,
               [raw](const AuthState&, const AuthState&) { raw->refresh(); });
    ref.listen(flags.onboarding, [raw](const state::AsyncValue<bool>&,
                                       const state::AsyncValue<bool>&) { raw->refresh(); });
    ref.listen(flags.privacy, [raw](const state::AsyncValue<bool>&,
                                    const state::AsyncValue<bool>&) { raw->refresh(); });
    return router;
}

namespace router_detail {

std::shared_ptr<Router> buildRouter(state::Ref& ref) {
    return createGatedRouter(ref, {onboardingDoneProvider, privacyNoticeProvider},
                             startLocation(g_platformStartRoute));
}

} // namespace router_detail

} // namespace tolvane

namespace tolvane {

Router* Router::create(QQmlEngine*, QJSEngine*) {
    if (!state::Container::hasScope())
        return nullptr;
    Router* router = &state::Container::scope().read(routerProvider);
    // The container owns the router; the engine must never delete it.
    QJSEngine::setObjectOwnership(router, QJSEngine::CppOwnership);
    return router;
}

} // namespace tolvane

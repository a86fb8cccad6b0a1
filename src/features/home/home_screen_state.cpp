#include "features/home/home_screen_state.h"

#include "app/router/router_provider.h"
#include "app/strings/strings.h"
#include "core/api/api_exception.h"
#include "core/locations/fastest_location.h"
#include "core/locations/locations_providers.h"
#include "core/telemetry_no_ops/review_prompt.h"
#include "core/vpn/last_location.h"
#include "core/vpn/vpn_controller.h"
#include "core/vpn/vpn_permission.h"
#include "core/vpn/vpn_stats.h"
#include "state/detach.h"
#include "tolvane/platform/log.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <utility>

using namespace Qt::StringLiterals;

namespace tolvane {

const state::StateProvider<VpnPermissionQuery> vpnPermissionQueryProvider{
    "vpnPermissionQueryProvider",
    [](state::Ref&) -> VpnPermissionQuery { return [] { return VpnPermission::has(); }; }};

ErrorCard errorCardFor(const std::optional<QString>& code) {
    if (code == u"no_servers_available" || code == u"server_full")
        return {Str::noServers(), u"error_outline"_s, Str::retry()};
    if (code == u"vpn_permission_denied")
        return {Str::vpnPermissionDenied(), u"vpn_key_off"_s, Str::allowVpn()};
    if (code == u"tunnel_timeout")
        return {Str::vpnTimeout(), u"error_outline"_s, Str::retry()};
    if (code == u"service_unavailable")
        return {Str::vpnServiceUnavailable(), u"error_outline"_s, Str::retry()};
    return {Str::vpnError(), u"error_outline"_s, Str::retry()};
}

namespace {

bool isActive(VpnPhase phase) {
    return phase == VpnPhase::Connected || phase == VpnPhase::Connecting;
}

// The review hook's answer is of no use here.
QCoro::Task<void> noteSuccessfulConnect(ReviewPrompt& review, std::function<bool()> stillCurrent) {
    co_await review.onSuccessfulConnect(std::move(stillCurrent));
}

} // namespace

// The consent sheet's answer, awaited by the connect decision.
struct HomeScreenState::PendingConsent {
    std::optional<bool> answer;
    std::coroutine_handle<> waiter;

    void settle(bool yes) {
        if (answer)
            return;
        answer = yes;
        if (auto waiting = std::exchange(waiter, {}))
            waiting.resume();
    }
};

class HomeScreenState::ConsentAnswer {
public:
    explicit ConsentAnswer(std::shared_ptr<PendingConsent> pending)
        : m_pending(std::move(pending)) {}
    bool await_ready() const noexcept { return m_pending->answer.has_value(); }
    void await_suspend(std::coroutine_handle<> waiting) noexcept { m_pending->waiter = waiting; }
    bool await_resume() const noexcept { return m_pending->answer.value_or(false); }

private:
    std::shared_ptr<PendingConsent> m_pending;
};

HomeScreenState::HomeScreenState(QObject* parent)
    : HomeScreenState(state::Container::scope(), parent) {}

HomeScreenState::HomeScreenState(state::Container& container, QObject* parent)
    : ScreenState(container, parent) {
    auto rebuild = [this](const auto&, const auto&) { Q_EMIT changed(); };
    m_subscriptions.push_back(container.listen(
        vpnControllerProvider,
        [this](const VpnState& previous, const VpnState& next) { onVpnChange(previous, next); }));
    m_subscriptions.push_back(container.listen(selectedLocationProvider, rebuild));
    m_subscriptions.push_back(container.listen(lastLocationProvider, rebuild));
    m_subscriptions.push_back(container.listen(sessionBytesProvider, rebuild));
    // Watched so that the locations are fetched and measured while this screen is shown; the
    // quick connect reads the result.
    m_subscriptions.push_back(container.listen(latencyProvider, rebuild));

    followClock(vpn());
    m_gate = std::make_unique<WidgetActionGate>(container, [this](WidgetAction action) {
        detach("widget action", onWidgetAction(action));
    });
}

HomeScreenState::~HomeScreenState() {
    // A sheet still open answers no, once this screen is gone (the waiting step checks that).
    if (auto pending = std::exchange(m_consent, nullptr)) {
        QTimer::singleShot(0, QCoreApplication::instance(), [pending] { pending->settle(false); });
    }
}

VpnState HomeScreenState::vpn() const {
    return container().read(vpnControllerProvider);
}

HomeScreenState::Phase HomeScreenState::phase() const {
    switch (vpn().phase()) {
    case VpnPhase::Disconnected:
        return Phase::Disconnected;
    case VpnPhase::Connecting:
        return Phase::Connecting;
    case VpnPhase::Connected:
        return Phase::Connected;
    case VpnPhase::Disconnecting:
        return Phase::Disconnecting;
    case VpnPhase::Error:
        return Phase::Error;
    }
    return Phase::Disconnected;
}

bool HomeScreenState::quickMode() const {
    return !container().read(selectedLocationProvider).has_value();
}

QString HomeScreenState::buttonLabel() const {
    switch (vpn().phase()) {
    case VpnPhase::Disconnected:
        return quickMode() ? Str::quickConnect() : Str::tapToConnect();
    case VpnPhase::Connecting:
        return Str::connecting();
    case VpnPhase::Connected:
        return Str::connected();
    case VpnPhase::Disconnecting:
        return Str::disconnecting();
    case VpnPhase::Error:
        return Str::tryAgain();
    }
    return {};
}

QString HomeScreenState::buttonHint() const {
    return vpn().phase() == VpnPhase::Disconnected && quickMode() ? Str::fastestServer()
                                                                  : QString();
}

QString HomeScreenState::statusLabel() const {
    switch (vpn().phase()) {
    case VpnPhase::Connecting:
        return Str::connecting();
    case VpnPhase::Connected:
        return Str::protectedLabel();
    case VpnPhase::Disconnecting:
        return Str::disconnecting();
    case VpnPhase::Disconnected:
    case VpnPhase::Error:
        break;
    }
    return Str::notProtected();
}

QString HomeScreenState::elapsed() const {
    return m_clock ? m_clock->text() : QString();
}

void HomeScreenState::followClock(const VpnState& state) {
    if (state.phase() != VpnPhase::Connected) {
        if (m_clock) {
            delete std::exchange(m_clock, nullptr);
            Q_EMIT elapsedChanged();
        }
        return;
    }
    if (!m_clock) {
        m_clock = new ElapsedClock(this);
        connect(m_clock, &ElapsedClock::textChanged, this, &HomeScreenState::elapsedChanged);
    }
    m_clock->setSince(state.since().value_or(QDateTime()));
    Q_EMIT elapsedChanged();
}

QString HomeScreenState::receivedText() const {
    return formatBytes(double(container().read(sessionBytesProvider).received));
}

QString HomeScreenState::sentText() const {
    return formatBytes(double(container().read(sessionBytesProvider).sent));
}

ErrorCard HomeScreenState::errorCard() const {
    return errorCardFor(vpn().error());
}

std::optional<VpnLocation> HomeScreenState::lastLocation() const {
    const auto last = container().read(lastLocationProvider);
    const std::optional<VpnLocation>* stored = last.valueOrNull();
    return stored ? *stored : std::nullopt;
}

bool HomeScreenState::lastLocationShown() const {
    return vpn().phase() == VpnPhase::Disconnected && lastLocation().has_value();
}

QString HomeScreenState::lastLocationFlag() const {
    const std::optional<VpnLocation> last = lastLocation();
    return last ? last->flagEmoji() : QString();
}

QString HomeScreenState::lastLocationLabel() const {
    const std::optional<VpnLocation> last = lastLocation();
    return last ? last->label() : QString();
}

std::optional<VpnLocation> HomeScreenState::displayedLocation() const {
    if (std::optional<VpnLocation> selected = container().read(selectedLocationProvider))
        return selected;
    return vpn().location();
}

QString HomeScreenState::locationFlag() const {
    const std::optional<VpnLocation> shown = displayedLocation();
    return shown ? shown->flagEmoji() : u"\U0001F310"_s;
}

QString HomeScreenState::locationLabel() const {
    const std::optional<VpnLocation> shown = displayedLocation();
    return shown ? shown->label() : Str::chooseLocation();
}

void HomeScreenState::connectTap() {
    detach("connect tap", onConnectTap());
}

void HomeScreenState::retry() {
    container().notifier(vpnControllerProvider).clearError();
    detach("connect retry", onConnectTap(/*skipConsent=*/true));
}

void HomeScreenState::reconnectLast() {
    detach("reconnect to the last location", reconnectToLast());
}

void HomeScreenState::openLocations() {
    container().read(routerProvider).push(u"/locations"_s);
}

void HomeScreenState::openSettings() {
    container().read(routerProvider).push(u"/settings"_s);
}

void HomeScreenState::answerConsent(bool yes) {
    if (auto pending = std::exchange(m_consent, nullptr))
        pending->settle(yes);
}

QCoro::Task<void> HomeScreenState::onConnectTap(bool skipConsent) {
    state::Container& container = this->container();
    VpnController& controller = container.notifier(vpnControllerProvider);
    if (isActive(container.read(vpnControllerProvider).phase())) {
        // A tap while connecting asks for a disconnect too.
        co_await controller.disconnect();
        co_return;
    }
    QPointer<HomeScreenState> self(this);
    if (!skipConsent) {
        const bool agreed = co_await consentExplained();
        if (!agreed || !self)
            co_return;
    }
    std::optional<VpnLocation> target = container.read(selectedLocationProvider);
    if (!target)
        target = fastestLocation(container); // none: the service chooses
    try {
        co_await controller.connect(std::move(target));
    } catch (const ApiException& e) {
        // The controller has put the code into its state; the error card shows it.
        qCDebug(lcUi()) << "connect refused by the service:" << e.error();
    }
}

QCoro::Task<bool> HomeScreenState::consentExplained() {
    QPointer<HomeScreenState> self(this);
    const VpnPermissionQuery permitted = container().read(vpnPermissionQueryProvider);
    if (co_await permitted())
        co_return true;
    if (!self)
        co_return false;
    // Only one sheet at a time: an older request is answered no.
    answerConsent(false);
    auto pending = std::make_shared<PendingConsent>();
    m_consent = pending;
    Q_EMIT consentRequested();
    co_return co_await ConsentAnswer(pending);
}

QCoro::Task<void> HomeScreenState::reconnectToLast() {
    const std::optional<VpnLocation> last = lastLocation();
    if (!last)
        co_return;
    container().set(selectedLocationProvider, last);
    co_await onConnectTap();
}

QCoro::Task<void> HomeScreenState::onWidgetAction(WidgetAction action) {
    const bool active = isActive(vpn().phase());
    switch (action) {
    case WidgetAction::Toggle:
        co_await onConnectTap();
        break;
    case WidgetAction::Connect:
        if (!active)
            co_await onConnectTap();
        break;
    case WidgetAction::Disconnect:
        if (active)
            co_await onConnectTap();
        break;
    case WidgetAction::Open:
        break; // showing this screen was all it asked for
    }
}

bool HomeScreenState::homeIsCurrent() const {
    return container().isBuilt(routerProvider) &&
           container().read(routerProvider).screen() == Screen::Home;
}

void HomeScreenState::onVpnChange(const VpnState& previous, const VpnState& next) {
    const bool wasConnected = previous.phase() == VpnPhase::Connected;
    const bool isConnected = next.phase() == VpnPhase::Connected;
    ReviewPrompt& review = container().read(reviewPromptProvider);
    if (!wasConnected && isConnected && homeIsCurrent()) {
        QPointer<HomeScreenState> self(this);
        detach("review prompt after connecting",
               noteSuccessfulConnect(review, [self] { return self && self->homeIsCurrent(); }));
    }
    if (wasConnected && !isConnected)
        review.onDisconnected();
    if (previous.phase() != VpnPhase::Error && next.phase() == VpnPhase::Error)
        review.noteAnnoyance();
    followClock(next);
    Q_EMIT changed();
}

} // namespace tolvane

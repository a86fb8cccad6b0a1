#include "features/home/home_screen_state.h"

#include "app/router/router_provider.h"
#include "app/state/detach.h"
#include "app/strings/strings.h"
#include "core/api/api_exception.h"
#include "core/review/review_prompt.h"
#include "core/vpn/vpn_controller.h"
#include "core/vpn/vpn_permission.h"
#include "core/vpn/vpn_stats.h"
#include "features/home/fastest_location.h"
#include "features/locations/locations_providers.h"
#include "tolvane/platform/log.h"

#include <QCoreApplication>
#include <QEvent>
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
    : QObject(parent)
    , m_container(container) {
    auto rebuild = [this](const auto&, const auto&) { Q_EMIT changed(); };
    m_subscriptions.push_back(m_container.listen(
        vpnControllerProvider,
        [this](const VpnState& previous, const VpnState& next) { onVpnChange(previous, next); }));
    m_subscriptions.push_back(m_container.listen(selectedLocationProvider, rebuild));
    m_subscriptions.push_back(m_container.listen(lastLocationProvider, rebuild));
    m_subscriptions.push_back(m_container.listen(sessionBytesProvider, rebuild));
    // Watched so that the locations are fetched and measured while this screen is shown; the
    // quick connect reads the result.
    m_subscriptions.push_back(m_container.listen(latencyProvider, rebuild));

    followClock(vpn());
    m_gate = std::make_unique<WidgetActionGate>(m_container, [this](WidgetAction action) {
        detach("widget action", _onWidgetAction(action));
    });
    QCoreApplication::instance()->installEventFilter(this);
}

HomeScreenState::~HomeScreenState() {
    // A sheet still open answers no, once this screen is gone (the waiting step checks that).
    if (auto pending = std::exchange(m_consent, nullptr)) {
        QTimer::singleShot(0, QCoreApplication::instance(), [pending] { pending->settle(false); });
    }
}

bool HomeScreenState::eventFilter(QObject* watched, QEvent* event) {
    // Texts come from the catalogue at the moment of the read: a new language needs a rebuild.
    if (watched == QCoreApplication::instance() &&
        (event->type() == QEvent::LocaleChange || event->type() == QEvent::LanguageChange))
        Q_EMIT changed();
    return QObject::eventFilter(watched, event);
}

VpnState HomeScreenState::vpn() const {
    return m_container.read(vpnControllerProvider);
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
    return !m_container.read(selectedLocationProvider).has_value();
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
    return formatBytes(double(m_container.read(sessionBytesProvider).received));
}

QString HomeScreenState::sentText() const {
    return formatBytes(double(m_container.read(sessionBytesProvider).sent));
}

ErrorCard HomeScreenState::errorCard() const {
    return errorCardFor(vpn().error());
}

std::optional<VpnLocation> HomeScreenState::lastLocation() const {
    const auto last = m_container.read(lastLocationProvider);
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
    if (std::optional<VpnLocation> selected = m_container.read(selectedLocationProvider))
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

bool HomeScreenState::rightToLeft() const {
    Str::current();
    return Str::currentLocale().toQLocale().textDirection() == Qt::RightToLeft;
}

void HomeScreenState::connectTap() {
    detach("connect tap", _onConnectTap());
}

void HomeScreenState::retry() {
    m_container.notifier(vpnControllerProvider).clearError();
    detach("connect retry", _onConnectTap(/*skipConsent=*/true));
}

void HomeScreenState::reconnectLast() {
    detach("reconnect to the last location", _reconnectLast());
}

void HomeScreenState::openLocations() {
    m_container.read(routerProvider).push(u"/locations"_s);
}

void HomeScreenState::openSettings() {
    m_container.read(routerProvider).push(u"/settings"_s);
}

void HomeScreenState::answerConsent(bool yes) {
    if (auto pending = std::exchange(m_consent, nullptr))
        pending->settle(yes);
}

QCoro::Task<void> HomeScreenState::_onConnectTap(bool skipConsent) {
    state::Container& container = m_container;
    VpnController& controller = container.notifier(vpnControllerProvider);
    if (isActive(container.read(vpnControllerProvider).phase())) {
        // A tap while connecting asks for a disconnect too.
        co_await controller.disconnect();
        co_return;
    }
    QPointer<HomeScreenState> self(this);
    if (!skipConsent) {
        const bool agreed = co_await _consentExplained();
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
        co_return;
    }
    // The last-connected card and the tray read the new last location.
    container.invalidate(lastLocationProvider);
}

QCoro::Task<bool> HomeScreenState::_consentExplained() {
    QPointer<HomeScreenState> self(this);
    const VpnPermissionQuery permitted = m_container.read(vpnPermissionQueryProvider);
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

QCoro::Task<void> HomeScreenState::_reconnectLast() {
    const std::optional<VpnLocation> last = lastLocation();
    if (!last)
        co_return;
    m_container.set(selectedLocationProvider, last);
    co_await _onConnectTap();
}

QCoro::Task<void> HomeScreenState::_onWidgetAction(WidgetAction action) {
    const bool active = isActive(vpn().phase());
    switch (action) {
    case WidgetAction::Toggle:
        co_await _onConnectTap();
        break;
    case WidgetAction::Connect:
        if (!active)
            co_await _onConnectTap();
        break;
    case WidgetAction::Disconnect:
        if (active)
            co_await _onConnectTap();
        break;
    case WidgetAction::Open:
        break; // showing this screen was all it asked for
    }
}

bool HomeScreenState::homeIsCurrent() const {
    return m_container.isBuilt(routerProvider) &&
           m_container.read(routerProvider).screen() == Screen::Home;
}

void HomeScreenState::onVpnChange(const VpnState& previous, const VpnState& next) {
    const bool wasConnected = previous.phase() == VpnPhase::Connected;
    const bool isConnected = next.phase() == VpnPhase::Connected;
    ReviewPrompt& review = m_container.read(reviewPromptProvider);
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

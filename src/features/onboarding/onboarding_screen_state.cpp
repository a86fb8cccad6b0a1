#include "features/onboarding/onboarding_screen_state.h"

#include "app/router/router_provider.h"
#include "core/storage/secure_store.h"
#include "state/detach.h"

#include "tolvane/platform/log.h"

#include <QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tolvane {

OnboardingScreenState::OnboardingScreenState(QObject* parent)
    : OnboardingScreenState(state::Container::scope(), parent) {}

OnboardingScreenState::OnboardingScreenState(state::Container& container, QObject* parent)
    : OnboardingScreenState(
          container, [] { return SecureStore::instance().setOnboardingDone(); }, parent) {}

OnboardingScreenState::OnboardingScreenState(state::Container& container, FlagWriter storeFlag,
                                             QObject* parent)
    : ScreenState(container, parent)
    , m_storeFlag(std::move(storeFlag)) {}

void OnboardingScreenState::setPage(int page) {
    const int clamped = std::clamp(page, 0, kPageCount - 1);
    if (clamped == m_page)
        return;
    m_page = clamped;
    Q_EMIT changed();
}

void OnboardingScreenState::finish() {
    detach("onboarding finish", completeOnboarding());
}

QCoro::Task<void> OnboardingScreenState::completeOnboarding() {
    if (m_finishing)
        co_return;
    m_finishing = true;
    Q_EMIT changed();

    QPointer<OnboardingScreenState> self(this);
    state::Container& container = this->container();
    bool stored = false;
    try {
        co_await m_storeFlag();
        stored = true;
    } catch (...) {
        qCWarning(lcStore()).noquote() << "onboarding flag not stored:" << describeException();
    }
    if (!self)
        co_return;
    if (!stored) {
        // Nothing was stored: the user stays here and may tap again.
        m_finishing = false;
        Q_EMIT changed();
        co_return;
    }
    invalidateOnboarding(container);
    container.read(routerProvider).navigate(u"/privacy-notice"_s);
}

} // namespace tolvane

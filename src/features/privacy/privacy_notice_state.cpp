#include "features/privacy/privacy_notice_state.h"

#include "app/router/router_provider.h"
#include "app/web/web_pages.h"
#include "core/storage/secure_store.h"
#include "state/detach.h"

#include "tolvane/platform/log.h"

#include <QPointer>

#include <memory>

using namespace Qt::StringLiterals;

namespace tolvane {

PrivacyNoticeState::PrivacyNoticeState(QObject* parent)
    : PrivacyNoticeState(state::Container::scope(), parent) {}

PrivacyNoticeState::PrivacyNoticeState(state::Container& container, QObject* parent)
    : PrivacyNoticeState(
          container, [] { return SecureStore::instance().setPrivacyNoticeAccepted(); }, parent) {}

PrivacyNoticeState::PrivacyNoticeState(state::Container& container, FlagWriter storeFlag,
                                       QObject* parent)
    : ScreenState(container, parent)
    , m_storeFlag(std::move(storeFlag)) {}

void PrivacyNoticeState::accept() {
    detach("privacy notice acceptance", storeAcceptance());
}

void PrivacyNoticeState::openPrivacy() {
    openWebPage(u"/privacy"_s);
}

void PrivacyNoticeState::openTerms() {
    openWebPage(u"/terms"_s);
}

QCoro::Task<void> PrivacyNoticeState::storeAcceptance() {
    QPointer<PrivacyNoticeState> self(this);
    state::Container& container = this->container();
    const std::weak_ptr<int> containerAlive = container.aliveToken();
    bool stored = false;
    try {
        co_await m_storeFlag();
        stored = true;
    } catch (...) {
        qCWarning(lcStore()).noquote() << "privacy notice flag not stored:" << describeException();
    }
    // Not stored: the notice stays.
    if (!stored || containerAlive.expired())
        co_return;
    // The gates must see the stored flag even when the screen went away meanwhile.
    invalidatePrivacyNotice(container);
    if (!self)
        co_return;
    // While the flag reloads the gates still see the old value and keep the notice; the
    // refresh after the reload moves the user on.
    container.read(routerProvider).navigate(u"/auth"_s);
}

} // namespace tolvane

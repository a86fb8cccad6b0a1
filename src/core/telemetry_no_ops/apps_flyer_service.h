#pragma once

#include "state/container.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace tolvane {

// The install-attribution SDK's hooks. The SDK does not exist on the desktop, so the service is
// disabled from construction and every hook completes at once.
class AppsFlyerService {
public:
    bool enabled() const { return m_enabled; }

    // At start-up, not awaited.
    QCoro::Task<void> init();
    // After a sign-in completed, with the account's user id.
    QCoro::Task<void> onSignedIn(QString userId);

private:
    const bool m_enabled = false;
};

inline const state::ValueProvider<AppsFlyerService> appsFlyerServiceProvider{
    "appsFlyerServiceProvider", [](state::Ref&) { return std::make_shared<AppsFlyerService>(); }};

} // namespace tolvane

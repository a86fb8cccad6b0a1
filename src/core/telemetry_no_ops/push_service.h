#pragma once

#include "state/container.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace tolvane {

// Push messaging. The desktop has no push service: `supported` is false, the service is never
// started and no push token is ever uploaded.
class PushService {
public:
    bool supported() const { return m_supported; }
    bool started() const { return m_started; }
    const std::optional<QString>& lastUploadedToken() const { return m_lastUploadedToken; }

    // Whether push messaging is available; false at once on the desktop. Awaited during start-up.
    QCoro::Task<bool> initializeFirebase();
    // When the lifecycle observer starts.
    QCoro::Task<void> start();
    // After a sign-in completed.
    QCoro::Task<void> onLoggedIn();
    // On sign-out and account deletion: forgets the last uploaded token.
    QCoro::Task<void> onLoggedOut();

private:
    const bool m_supported = false;
    const bool m_started = false;
    std::optional<QString> m_lastUploadedToken;
};

inline const state::ValueProvider<PushService> pushServiceProvider{
    "pushServiceProvider", [](state::Ref&) { return std::make_shared<PushService>(); }};

} // namespace tolvane

#include "core/telemetry_no_ops/push_service.h"

namespace tolvane {

QCoro::Task<bool> PushService::initializeFirebase() {
    // No push messaging on this platform.
    co_return m_supported;
}

QCoro::Task<void> PushService::start() {
    // Unsupported: the service is never started, so no token is ever fetched or uploaded.
    co_return;
}

QCoro::Task<void> PushService::onLoggedIn() {
    co_return;
}

QCoro::Task<void> PushService::onLoggedOut() {
    m_lastUploadedToken.reset();
    co_return;
}

} // namespace tolvane

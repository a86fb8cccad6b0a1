#include "core/telemetry_no_ops/apps_flyer_service.h"

namespace tolvane {

QCoro::Task<void> AppsFlyerService::init() {
    co_return; // disabled on this platform
}

QCoro::Task<void> AppsFlyerService::onSignedIn(QString userId) {
    Q_UNUSED(userId)
    co_return;
}

} // namespace tolvane

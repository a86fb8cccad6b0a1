#include "core/telemetry_no_ops/analytics_service.h"

namespace tolvane {

QCoro::Task<void> AnalyticsService::vpnConnect(std::optional<QString> countryCode, QString plan,
                                               bool quick) {
    Q_UNUSED(countryCode)
    Q_UNUSED(plan)
    Q_UNUSED(quick)
    // Disabled on this platform: the event is dropped here.
    co_return;
}

} // namespace tolvane

#include "core/telemetry_no_ops/live_activity_service.h"

namespace tolvane {

QCoro::Task<void> LiveActivityService::start() {
    co_return; // no live activity on this platform
}

} // namespace tolvane

#include "core/live_activity/live_activity_service.h"

namespace tolvane {

QCoro::Task<void> LiveActivityService::start() {
    co_return; // no live activity on this platform
}

} // namespace tolvane

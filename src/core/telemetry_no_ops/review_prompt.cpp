#include "core/telemetry_no_ops/review_prompt.h"

namespace tolvane {

QCoro::Task<bool> ReviewPrompt::onSuccessfulConnect(std::function<bool()> stillCurrent) {
    Q_UNUSED(stillCurrent)
    // No review sheet on this platform: nothing is ever shown.
    co_return false;
}

void ReviewPrompt::onDisconnected() {}

void ReviewPrompt::noteAnnoyance() {}

} // namespace tolvane

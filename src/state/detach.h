#pragma once

#include <QCoro/QCoroTask>

#include <cstddef>

namespace tolvane {

// Starts work that nobody waits for (a hook, a reconciliation, a sample). Nobody is left to
// handle its failure, so it is logged under `name` (a string literal) and dropped.
void detach(const char* name, QCoro::Task<void> task);

// Detached tasks started and not finished yet; tests wait for this to reach 0 to know that the
// background work has settled.
std::size_t detachedTasksRunning();

} // namespace tolvane

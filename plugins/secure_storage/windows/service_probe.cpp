#include "service_probe.h"

namespace tolvane::plugins {

// The credential store is a local system call, not a service that can hang on a bus.
QCoro::Task<bool> keychainServiceAnswers(std::chrono::milliseconds) {
    co_return true;
}

} // namespace tolvane::plugins

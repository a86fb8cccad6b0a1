#include "state/detach.h"

#include "tolvane/platform/log.h"

#include <utility>

namespace tolvane {

namespace {

std::size_t g_running = 0;

QCoro::Task<void> runDetached(const char* name, QCoro::Task<void> task) {
    try {
        co_await std::move(task);
    } catch (...) {
        qCWarning(lcTask()).noquote()
            << "background task" << name << "failed:" << describeException();
    }
    --g_running;
}

} // namespace

void detach(const char* name, QCoro::Task<void> task) {
    ++g_running;
    runDetached(name, std::move(task));
}

std::size_t detachedTasksRunning() {
    return g_running;
}

} // namespace tolvane

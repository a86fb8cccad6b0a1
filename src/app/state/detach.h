#pragma once

#include <QCoro/QCoroTask>

#include <utility>

namespace tolvane {

// Starts work that nobody waits for (a hook, a reconciliation, a sample); its failures are
// dropped, as quiet operations' failures are.
inline void detach(QCoro::Task<void> task) {
    [](QCoro::Task<void> t) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (...) {
        }
    }(std::move(task));
}

} // namespace tolvane

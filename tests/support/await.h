#pragma once

// Runs a coroutine to completion on a nested event loop, for tests.
// Unlike QCoro::waitFor it passes exceptions on and gives up after a timeout.

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace tolvane::test {

struct AwaitTimeout : std::runtime_error {
    AwaitTimeout()
        : std::runtime_error("coroutine did not finish in time") {}
};

template <class T>
T await(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<T>, int, std::optional<T>> result{};
    auto runner = [&](QCoro::Task<T> t) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>)
                co_await std::move(t);
            else
                result = co_await std::move(t);
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = runner(std::move(task));
    if (!done) {
        QTimer::singleShot(timeout, &loop, [&] { loop.quit(); });
        loop.exec();
    }
    if (!done)
        throw AwaitTimeout();
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

} // namespace tolvane::test

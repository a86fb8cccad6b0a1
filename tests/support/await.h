#pragma once

// Runs a coroutine to completion on a nested event loop, for tests.
// Unlike QCoro::waitFor it passes exceptions on and gives up after a timeout.
//
// A task that times out keeps running: what it writes when it ends goes to state that it shares
// with the caller (not to the caller's stack frame, which is gone by then), and the loop it
// would stop is only reached while the caller still waits on it.

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace tolvane::test {

struct AwaitTimeout : std::runtime_error {
    AwaitTimeout()
        : std::runtime_error("coroutine did not finish in time") {}
};

namespace detail {

template <class T>
struct AwaitState {
    bool done = false;
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<T>, int, std::optional<T>> result{};
    QEventLoop* loop = nullptr; // set while the caller waits
};

// Takes everything by value: the coroutine frame owns it, whatever happens to the caller.
template <class T>
QCoro::Task<void> runInto(QCoro::Task<T> task, std::shared_ptr<AwaitState<T>> state) {
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            state->result = co_await std::move(task);
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
    if (state->loop)
        state->loop->quit();
}

} // namespace detail

template <class T>
T await(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    auto state = std::make_shared<detail::AwaitState<T>>();
    detail::runInto(std::move(task), state);
    if (!state->done) {
        QEventLoop loop;
        QTimer::singleShot(timeout, &loop, [&loop] { loop.quit(); });
        state->loop = &loop;
        loop.exec();
        state->loop = nullptr;
    }
    if (!state->done)
        throw AwaitTimeout();
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->result);
}

} // namespace tolvane::test

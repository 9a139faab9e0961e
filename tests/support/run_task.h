#pragma once
// Drives coroutines and the event loop in tests: no fixed sleeps, always a deadline.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace quorvel::test {

using namespace std::chrono_literals;

/// Spins the event loop until `condition` holds; returns false when `timeout` passed first.
bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout = 10s);

/// Raised when a task did not finish within its deadline.
struct TaskTimeout : std::runtime_error {
    TaskTimeout() : std::runtime_error("task did not finish before the deadline") {}
};

namespace detail {
template <typename T>
struct TaskState {
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
};
template <>
struct TaskState<void> {
    bool done = false;
    std::exception_ptr error;
};

template <typename T>
QCoro::Task<void> drive(QCoro::Task<T> task, std::shared_ptr<TaskState<T>> state)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            state->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
}
} // namespace detail

/// Runs `task` to completion while spinning the event loop, rethrowing whatever it threw.
/// Throws TaskTimeout when it is still running after `timeout`.
template <typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds timeout = 30s)
{
    auto state = std::make_shared<detail::TaskState<T>>();
    auto driver = std::make_unique<QCoro::Task<void>>(detail::drive(std::move(task), state));
    const bool finished = waitUntil([&] { return state->done; }, timeout);
    if (!finished) {
        // The coroutine may still resume later; keep its frame alive rather than destroy it under its feet.
        driver.release();
        throw TaskTimeout();
    }
    if (state->error) {
        std::rethrow_exception(state->error);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*state->value);
    }
}

} // namespace quorvel::test

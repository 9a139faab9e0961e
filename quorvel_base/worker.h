#pragma once
// Runs CPU-heavy work (key derivation, code rendering, directory listing) on a worker thread and awaits it.
// The work shares no state with the caller: capture arguments by value. A pool of one thread keeps work that is
// bound to a thread (a database connection) on that thread, in the order it was started.

#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace quorvel {

namespace detail {

template <typename Work>
auto runOnWorker(std::optional<std::weak_ptr<const void>> owner, Work work, QThreadPool *pool)
    -> QCoro::Task<std::invoke_result_t<Work>>
{
    using Result = std::invoke_result_t<Work>;
    struct State {
        std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> value{};
        std::exception_ptr error;
    };
    // Shared, so that a worker outliving an abandoned awaiter still writes into live memory.
    auto state = std::make_shared<State>();
    QFuture<void> done = QtConcurrent::run(pool, [state, work = std::move(work)]() mutable {
        try {
            if constexpr (std::is_void_v<Result>) {
                work();
            } else {
                state->value.emplace(work());
            }
        } catch (...) {
            state->error = std::current_exception();
        }
    });
    co_await done;
    if (owner && owner->expired()) {
        // The awaiting coroutine belongs to an object that is gone: resuming it would run into freed memory.
        // It stays suspended instead, and its frame is never freed (once, at teardown).
        co_await std::suspend_always();
    }
    if (state->error) {
        std::rethrow_exception(state->error);
    }
    if constexpr (!std::is_void_v<Result>) {
        co_return std::move(*state->value);
    }
}

} // namespace detail

template <typename Work>
auto onWorker(Work work, QThreadPool *pool = QThreadPool::globalInstance()) -> QCoro::Task<std::invoke_result_t<Work>>
{
    return detail::runOnWorker(std::nullopt, std::move(work), pool);
}

/// onWorker for the coroutines of an object whose life `owner` tracks (a shared pointer the object holds and drops
/// when destroyed): when the object is gone by the time the work is done, the awaiting coroutine is not resumed.
template <typename Work>
auto onWorkerFor(std::weak_ptr<const void> owner, Work work, QThreadPool *pool = QThreadPool::globalInstance())
    -> QCoro::Task<std::invoke_result_t<Work>>
{
    return detail::runOnWorker(std::optional(std::move(owner)), std::move(work), pool);
}

} // namespace quorvel

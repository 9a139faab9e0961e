#pragma once
// Runs CPU-heavy work (key derivation, code rendering, directory listing) on a worker thread and awaits it.
// The work shares no state with the caller: capture arguments by value.

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace quorvel {

template <typename Work>
auto onWorker(Work work) -> QCoro::Task<std::invoke_result_t<Work>>
{
    using Result = std::invoke_result_t<Work>;
    struct State {
        std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> value{};
        std::exception_ptr error;
    };
    // Shared, so that a worker outliving an abandoned awaiter still writes into live memory.
    auto state = std::make_shared<State>();
    QFuture<void> done = QtConcurrent::run([state, work = std::move(work)]() mutable {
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
    if (state->error) {
        std::rethrow_exception(state->error);
    }
    if constexpr (!std::is_void_v<Result>) {
        co_return std::move(*state->value);
    }
}

} // namespace quorvel

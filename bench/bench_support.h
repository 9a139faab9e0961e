#pragma once
// What the benchmarks that drive the event loop share: one application object, and running a task to its end.

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace quorvel::bench {

/// A QApplication on the offscreen platform (unless another is asked for), so that the benchmarks that show widgets
/// run in the same process as the others, in any order.
inline void ensureApp()
{
    static int argc = 1;
    static char name[] = "quorvel-bench";
    static char *argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    static QCoreApplication *app = QCoreApplication::instance() ? nullptr : new QApplication(argc, argv);
    (void)app;
}

// Runs the event loop until `task` is done; rethrows what it threw. The thread sleeps in the loop between events,
// as the program's interface thread does: polling here would take a core from the workers being measured.
inline void drive(QCoro::Task<void> task)
{
    std::exception_ptr error;
    bool done = false;
    QEventLoop loop;
    // Named first: a coroutine lambda's captures live in the lambda object, which must outlive the task.
    const auto body = [&]() -> QCoro::Task<void> {
        try {
            co_await std::move(task);
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    QCoro::Task<void> driver = body();
    if (!done) {
        QTimer::singleShot(30'000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (error) {
        std::rethrow_exception(error);
    }
    if (!done) {
        throw std::runtime_error("timed out");
    }
}

template <typename T>
T await(QCoro::Task<T> task)
{
    if constexpr (std::is_void_v<T>) {
        drive(std::move(task));
    } else {
        std::optional<T> value;
        drive([&]() -> QCoro::Task<void> { value.emplace(co_await std::move(task)); }());
        return std::move(*value);
    }
}

} // namespace quorvel::bench

/*
 * Checks the condition before the deadline, so one that already holds succeeds even with a zero
 * timeout, and runs the event loop between checks.
 */
#include "tests/support/run_task.h"

namespace quorvel::test {

bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

} // namespace quorvel::test

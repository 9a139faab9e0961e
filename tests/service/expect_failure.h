#pragma once

#include "quorvel/client/net/api_client.h"
#include "tests/support/run_task.h"

#include <stdexcept>

namespace quorvel::test {

/// The ApiException that `task` raises; fails the test (by throwing) when the call succeeds.
template <typename T>
ApiException expectFailure(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task));
    } catch (const ApiException &error) {
        return error;
    }
    throw std::runtime_error("the call succeeded where it should have failed");
}

} // namespace quorvel::test

#pragma once

#include "framework/task.h"
#include "support/test_executor.h"

#include <optional>
#include <stdexcept>
#include <utility>

namespace vellora::testing_support {

// Runs `task` on the manual executor until it finishes (waiting for pool work and moving the
// virtual clock as needed) and returns its result.
template <class T>
T run_to_completion(framework::Task<T> task)
{
    std::optional<T> result;
    framework::TaskScope scope;
    scope.spawn([](framework::Task<T> inner, std::optional<T>* out) -> framework::Task<void> {
        out->emplace(co_await std::move(inner));
    }(std::move(task), &result));
    executor().run_until([&] { return result.has_value(); });
    if (!result)
        throw std::runtime_error("task did not finish");
    return std::move(*result);
}

inline void run_to_completion(framework::Task<void> task)
{
    bool finished = false;
    framework::TaskScope scope;
    scope.spawn([](framework::Task<void> inner, bool* done) -> framework::Task<void> {
        co_await std::move(inner);
        *done = true;
    }(std::move(task), &finished));
    executor().run_until([&] { return finished; });
    if (!finished)
        throw std::runtime_error("task did not finish");
}

} // namespace vellora::testing_support

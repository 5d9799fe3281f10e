/*
 * Lets an ordinary, non-coroutine test wait for a coroutine. Both overloads wrap the task in a
 * small coroutine that notes its outcome in local variables, spawn it in a local scope, turn the
 * executor until an outcome appears, then return it or rethrow the exception.
 */
#pragma once

#include "framework/task.h"
#include "support/test_executor.h"

#include <exception>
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
    std::exception_ptr error;
    // Declared after result and error so that it is destroyed before them: the wrapper writes to
    // both through pointers.
    framework::TaskScope scope;
    // Everything is passed as a parameter because the coroutine frame keeps its parameters, while
    // captures would die with the temporary lambda at the end of this statement.
    scope.spawn([](framework::Task<T> inner, std::optional<T>* out, std::exception_ptr* failed) -> framework::Task<void> {
        try {
            out->emplace(co_await std::move(inner));
        } catch (...) {
            *failed = std::current_exception();
        }
    }(std::move(task), &result, &error));
    executor().run_until([&] { return result.has_value() || error; });
    if (error)
        std::rethrow_exception(error);
    if (!result)
        throw std::runtime_error("task did not finish");
    return std::move(*result);
}

inline void run_to_completion(framework::Task<void> task)
{
    bool finished = false;
    std::exception_ptr error;
    framework::TaskScope scope;
    scope.spawn([](framework::Task<void> inner, bool* done, std::exception_ptr* failed) -> framework::Task<void> {
        try {
            co_await std::move(inner);
            *done = true;
        } catch (...) {
            *failed = std::current_exception();
        }
    }(std::move(task), &finished, &error));
    executor().run_until([&] { return finished || error; });
    if (error)
        std::rethrow_exception(error);
    if (!finished)
        throw std::runtime_error("task did not finish");
}

} // namespace vellora::testing_support

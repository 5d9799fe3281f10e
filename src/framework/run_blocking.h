#pragma once

#include "framework/blocking_pool.h"
#include "framework/executor.h"

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace vellora::framework {

// `co_await run_blocking(fn)` runs `fn` on the blocking pool and resumes the awaiting task on the
// main thread with fn's result. If the task is destroyed meanwhile, the result is dropped and the
// task does not resume.
//
// The call is always made in a statement of its own and awaited by name:
//   auto call = run_blocking([text = std::move(text)] { ... });
//   auto result = co_await call;
// GCC 12 destroys the temporaries of a full-expression that contains co_await twice, so a lambda
// written inside `co_await run_blocking(...)` would be destroyed twice; awaiting a temporary call
// does not compile.
template <class Function>
class BlockingCall {
    using Result = std::invoke_result_t<Function&>;
    using Stored = std::conditional_t<std::is_void_v<Result>, std::monostate, Result>;

    struct State {
        explicit State(Function function) : function(std::move(function)) {}
        Function function;
        std::optional<Stored> result;
        std::exception_ptr error;
        std::coroutine_handle<> waiting;
        bool abandoned = false; // main thread only
    };

public:
    explicit BlockingCall(Function function) : state_(std::make_shared<State>(std::move(function))) {}
    BlockingCall(BlockingCall&&) noexcept = default;
    BlockingCall(const BlockingCall&) = delete;
    ~BlockingCall()
    {
        if (state_)
            state_->abandoned = true;
    }

    // The awaiter is a plain pointer to the named call, so nothing with a destructor is a
    // temporary of the co_await expression.
    struct Awaiter {
        BlockingCall* call;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiting) { call->start(waiting); }
        Result await_resume() { return call->result(); }
    };
    Awaiter operator co_await() & noexcept { return Awaiter{this}; }
    void operator co_await() && = delete; // name the call first (see above)

private:
    void start(std::coroutine_handle<> waiting)
    {
        state_->waiting = waiting;
        auto outside = std::make_shared<OutsideWork>();
        blocking_pool().submit([state = state_, outside]() mutable {
            try {
                if constexpr (std::is_void_v<Result>) {
                    state->function();
                    state->result.emplace();
                } else {
                    state->result.emplace(state->function());
                }
            } catch (...) {
                state->error = std::current_exception();
            }
            // The closure takes the outside-work mark with it, so the work counts as done only
            // on the main thread, once its result is there: nothing on this thread touches the
            // executor after the post.
            main_executor().post([state, outside = std::move(outside)] {
                if (!state->abandoned)
                    state->waiting.resume();
            });
        });
    }

    Result result()
    {
        if (state_->error)
            std::rethrow_exception(state_->error);
        if constexpr (!std::is_void_v<Result>)
            return std::move(*state_->result);
    }

    std::shared_ptr<State> state_;
};

template <class Function>
BlockingCall<std::decay_t<Function>> run_blocking(Function&& function)
{
    return BlockingCall<std::decay_t<Function>>(std::forward<Function>(function));
}

} // namespace vellora::framework

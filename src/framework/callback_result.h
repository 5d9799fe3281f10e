#pragma once

#include "framework/executor.h"

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace vellora::framework {

// Turns a callback-style operation (a native dialog, say) into something a task can await:
//   auto answer = callback_result<T>([](std::function<void(T)> done) { ...; done(value); });
//   T value = co_await answer;
// As with run_blocking, the awaitable is made in a statement of its own (GCC 12 destroys the
// temporaries of a full-expression with co_await twice); awaiting a temporary does not compile.
// `done` may be called from any thread and at most once; the task resumes on the main thread.
// A task destroyed before the answer arrives never resumes.
template <class T>
class CallbackResult {
    struct State {
        std::optional<T> value;
        std::coroutine_handle<> waiting;
        bool abandoned = false;
        std::unique_ptr<OutsideWork> outside;
    };

public:
    using Start = std::function<void(std::function<void(T)> done)>;

    explicit CallbackResult(Start start) : start_(std::move(start)), state_(std::make_shared<State>()) {}
    CallbackResult(const CallbackResult&) = delete;
    ~CallbackResult()
    {
        state_->abandoned = true;
        state_->outside.reset();
    }

    struct Awaiter {
        CallbackResult* awaited;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiting) { awaited->start(waiting); }
        T await_resume() { return std::move(*awaited->state_->value); }
    };
    Awaiter operator co_await() & noexcept { return Awaiter{this}; }
    void operator co_await() && = delete;

private:
    void start(std::coroutine_handle<> waiting)
    {
        state_->waiting = waiting;
        state_->outside = std::make_unique<OutsideWork>();
        start_([state = state_](T value) {
            main_executor().post([state, value = std::move(value)]() mutable {
                state->outside.reset();
                if (state->abandoned || state->value)
                    return;
                state->value.emplace(std::move(value));
                state->waiting.resume();
            });
        });
    }

    Start start_;
    std::shared_ptr<State> state_;
};

template <class T>
CallbackResult<T> callback_result(typename CallbackResult<T>::Start start)
{
    return CallbackResult<T>(std::move(start));
}

} // namespace vellora::framework

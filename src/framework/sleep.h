#pragma once

#include "framework/executor.h"

#include <coroutine>

namespace vellora::framework {

// `co_await sleep_for(d)` resumes the task after `d` on the main executor's clock (a virtual clock
// in tests). Destroying the waiting task cancels the timer.
class Sleep {
public:
    explicit Sleep(Clock::duration duration) : duration_(duration) {}
    Sleep(const Sleep&) = delete;
    Sleep& operator=(const Sleep&) = delete;
    ~Sleep()
    {
        if (pending_)
            main_executor().cancel_timer(timer_);
    }

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        pending_ = true;
        timer_ = main_executor().call_after(duration_, [this, waiting] {
            pending_ = false;
            waiting.resume();
        });
    }
    void await_resume() const noexcept {}

private:
    Clock::duration duration_;
    Executor::TimerId timer_ = 0;
    bool pending_ = false;
};

inline Sleep sleep_for(Clock::duration duration) { return Sleep(duration); }

} // namespace vellora::framework

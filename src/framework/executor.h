#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace vellora::framework {

using Clock = std::chrono::steady_clock;

// The main (interface) thread's work queue and timers. Everything that renders, handles events or
// touches reactive state runs through it; other threads hand their results back with post().
class Executor {
public:
    using TimerId = std::uint64_t;

    virtual ~Executor() = default;

    // Safe from any thread. Runs `work` on the main thread, in posting order.
    virtual void post(std::function<void()> work) = 0;

    // Main thread only. Runs `work` once `delay` has passed on this executor's clock.
    virtual TimerId call_after(Clock::duration delay, std::function<void()> work) = 0;
    virtual void cancel_timer(TimerId timer) = 0;
    virtual Clock::time_point now() const = 0;

    virtual bool is_main_thread() const = 0;

    // Work in flight elsewhere (a pool job, a native dialog) that will post back later. A test
    // executor waits for it before calling itself idle; a real event loop needs no bookkeeping.
    virtual void begin_outside_work() {}
    virtual void end_outside_work() {}
};

// The process's main executor. Installed once by the program (or a test) before any task runs.
Executor& main_executor();
void set_main_executor(Executor* executor);

// Counts one piece of outside work for as long as it lives.
class OutsideWork {
public:
    OutsideWork() : executor_(&main_executor()) { executor_->begin_outside_work(); }
    ~OutsideWork() { executor_->end_outside_work(); }
    OutsideWork(const OutsideWork&) = delete;
    OutsideWork& operator=(const OutsideWork&) = delete;

private:
    Executor* executor_;
};

} // namespace vellora::framework

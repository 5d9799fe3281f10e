#pragma once

#include "framework/executor.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

namespace vellora::framework {

// An executor driven by hand, with a virtual clock: tests (and headless tools) decide when queued
// work runs and time passes only when they say so. The thread that creates it is the main thread.
class ManualExecutor final : public Executor {
public:
    ManualExecutor();
    ~ManualExecutor() override;

    void post(std::function<void()> work) override;
    TimerId call_after(Clock::duration delay, std::function<void()> work) override;
    void cancel_timer(TimerId timer) override;
    Clock::time_point now() const override { return now_; }
    bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
    void begin_outside_work() override;
    void end_outside_work() override;

    // Runs the work posted so far (and whatever it posts in turn); no waiting, no timers.
    std::size_t run_ready();

    // Runs posted work, waits for outside work to post back, and fires timers by moving the
    // clock to each in turn, until nothing is left. Returns false if it gave up after
    // `max_steps` (a task that never stops sleeping, for example).
    bool run_until_idle(std::size_t max_steps = 1'000'000);

    // Runs posted work and waits for outside work until nothing is left, without moving the clock:
    // everything that can happen before any time passes.
    void run_until_quiet();

    // As run_until_idle, but returns as soon as `done()` holds; false when idle before that.
    bool run_until(const std::function<bool()>& done, std::size_t max_steps = 1'000'000);

    // Moves the clock forward by `duration`, running everything that falls due on the way.
    void advance(Clock::duration duration);

    std::size_t pending_timers() const { return timers_.size(); }

private:
    bool step(bool fire_timers);

    std::thread::id main_thread_;
    Clock::time_point now_;

    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> queue_;
    int outside_work_ = 0;

    TimerId next_timer_ = 1;
    std::map<std::pair<Clock::time_point, TimerId>, std::function<void()>> timers_;
    std::unordered_map<TimerId, Clock::time_point> timer_due_;
};

} // namespace vellora::framework

/*
 * Runs posted work and timers on the thread that drives it, with a clock that moves only when a
 * timer fires or advance() is called. The mutex guards the queue and the outside-work count, which
 * other threads may touch; the timers and the clock have no lock and belong to the main thread.
 * The run_until loops repeat step() until it finds nothing left to do or their own condition ends
 * them.
 */
#include "framework/manual_executor.h"

namespace vellora::framework {

ManualExecutor::ManualExecutor()
    : main_thread_(std::this_thread::get_id()), now_(Clock::time_point{} + std::chrono::hours(1))
{
}

ManualExecutor::~ManualExecutor()
{
    // Work never run may hold outside-work marks that call back into this executor when dropped.
    std::deque<std::function<void()>> unrun;
    {
        // Swapped out under the lock but destroyed after its release: a dropped mark calls
        // end_outside_work(), which takes this same mutex and would deadlock.
        std::lock_guard lock(mutex_);
        unrun.swap(queue_);
    }
    unrun.clear();
}

// Both notify while holding the lock: the main thread may destroy the executor as soon as it sees
// the change, and a notification after unlocking could reach a destroyed condition variable.
void ManualExecutor::post(std::function<void()> work)
{
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
    posted_.notify_all();
}

Executor::TimerId ManualExecutor::call_after(Clock::duration delay, std::function<void()> work)
{
    const TimerId id = next_timer_++;
    // A negative delay counts as zero. The id is part of the map key, so timers due at the same
    // moment stay separate and fire in the order they were made.
    const auto due = now_ + (delay < Clock::duration::zero() ? Clock::duration::zero() : delay);
    timers_.emplace(std::pair{due, id}, std::move(work));
    timer_due_.emplace(id, due);
    return id;
}

void ManualExecutor::cancel_timer(TimerId timer)
{
    // The due time is needed to rebuild the key in timers_. A timer that has fired or been
    // cancelled is not found, and nothing happens.
    const auto found = timer_due_.find(timer);
    if (found == timer_due_.end())
        return;
    timers_.erase({found->second, timer});
    timer_due_.erase(found);
}

void ManualExecutor::begin_outside_work()
{
    std::lock_guard lock(mutex_);
    ++outside_work_;
}

void ManualExecutor::end_outside_work()
{
    std::lock_guard lock(mutex_);
    --outside_work_;
    posted_.notify_all();
}

std::size_t ManualExecutor::run_ready()
{
    std::size_t ran = 0;
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty())
                return ran;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        // Called without the lock, so the work can itself post.
        work();
        ++ran;
    }
}

// One unit of progress: posted work first, then waiting for outside work, then the next timer.
bool ManualExecutor::step(bool fire_timers)
{
    if (run_ready() > 0)
        return true;
    {
        std::unique_lock lock(mutex_);
        if (outside_work_ > 0) {
            // Also wakes when the last mark ends without a post; returning true makes the caller
            // step again and look afresh.
            posted_.wait(lock, [this] { return !queue_.empty() || outside_work_ == 0; });
            return true;
        }
    }
    if (fire_timers && !timers_.empty()) {
        auto next = timers_.begin();
        if (next->first.first > now_)
            now_ = next->first.first;
        // Both entries go before the work runs, so it can add or cancel timers freely.
        auto work = std::move(next->second);
        timer_due_.erase(next->first.second);
        timers_.erase(next);
        work();
        return true;
    }
    return false;
}

bool ManualExecutor::run_until_idle(std::size_t max_steps)
{
    // One step may run a whole batch of posted work, so max_steps limits rounds, not single
    // callbacks.
    for (std::size_t steps = 0; steps < max_steps; ++steps) {
        if (!step(true))
            return true;
    }
    return false;
}

void ManualExecutor::run_until_quiet()
{
    while (step(false)) {}
}

bool ManualExecutor::run_until(const std::function<bool()>& done, std::size_t max_steps)
{
    for (std::size_t steps = 0; steps < max_steps; ++steps) {
        if (done())
            return true;
        if (!step(true))
            return done();
    }
    return done();
}

void ManualExecutor::advance(Clock::duration duration)
{
    // With the clock at 0 and timers at 10 and 30, advancing by 20 fires the first at 10 and ends
    // at 20. If that one sets a timer with delay 5, it falls due at 15 and fires too.
    const auto target = now_ + duration;
    for (;;) {
        while (step(false)) {}
        if (timers_.empty() || timers_.begin()->first.first > target)
            break;
        auto next = timers_.begin();
        now_ = next->first.first;
        auto work = std::move(next->second);
        timer_due_.erase(next->first.second);
        timers_.erase(next);
        work();
    }
    now_ = target;
}

} // namespace vellora::framework

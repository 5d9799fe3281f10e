/*
 * Shares progress figures and a cancel request between threads, with one mutex keeping `done`,
 * `total` and `unit` from being read half updated.
 */
#include "python_engine/long_work.h"

#include "python_engine/code_interruption.h"

#include <algorithm>

namespace vellora {

double LongWork::Progress::fraction() const
{
    if (total == 0)
        return 0;
    return std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0);
}

LongWork::Progress LongWork::progress() const
{
    std::lock_guard held(lock_);
    return progress_;
}

void LongWork::cancel()
{
    std::uint64_t run = 0;
    {
        std::lock_guard held(lock_);
        cancelled_.store(true, std::memory_order_relaxed);
        run = run_;
    }
    // Uses the copy of the run so that lock_ is not held during this call; 0 means there is no run
    // to interrupt.
    if (run != 0)
        code_interruption::request_stop(run);
}

void LongWork::record(Progress progress)
{
    std::lock_guard held(lock_);
    progress_ = progress;
}

void LongWork::set_interruptible_run(std::uint64_t run)
{
    std::lock_guard held(lock_);
    run_ = run;
}

} // namespace vellora

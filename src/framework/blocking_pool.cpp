/*
 * Runs queued jobs on a fixed number of threads that share one queue, one mutex and one condition
 * variable.
 */
#include "framework/blocking_pool.h"

namespace vellora::framework {

BlockingPool::BlockingPool(std::size_t threads)
{
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i)
        threads_.emplace_back([this] { work(); });
}

BlockingPool::~BlockingPool()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_)
        thread.join();
}

void BlockingPool::submit(std::function<void()> job)
{
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void BlockingPool::work()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // Stopping alone does not end a worker: jobs still queued are run first, and the
            // destructor's join waits for them.
            if (jobs_.empty())
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Run without the lock, so other workers can take jobs meanwhile. An exception that leaves
        // a job ends the process.
        job();
    }
}

BlockingPool& blocking_pool()
{
    static auto* pool = new BlockingPool(4);
    return *pool;
}

} // namespace vellora::framework

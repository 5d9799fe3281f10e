#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vellora::framework {

// A fixed set of worker threads for work that blocks: file input and output, Python calls,
// network requests. Jobs start in submission order.
class BlockingPool {
public:
    explicit BlockingPool(std::size_t threads);
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    void submit(std::function<void()> job);

private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// The process's pool. It is never torn down, so the process can end while a job still runs
// (a long Python call, say) without waiting for it.
BlockingPool& blocking_pool();

} // namespace vellora::framework

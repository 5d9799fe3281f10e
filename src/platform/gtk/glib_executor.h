#pragma once

#include "framework/executor.h"

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace vellora::platform {

// The main executor of the desktop program: work runs inside the GLib main loop of the thread
// that created it (the GTK thread), posted work in posting order, timers on the monotonic clock.
class GlibExecutor final : public framework::Executor {
public:
    GlibExecutor();
    ~GlibExecutor() override;

    void post(std::function<void()> work) override;
    TimerId call_after(framework::Clock::duration delay, std::function<void()> work) override;
    void cancel_timer(TimerId timer) override;
    framework::Clock::time_point now() const override { return framework::Clock::now(); }
    bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

private:
    static int run_posted(void* self);

    std::thread::id main_thread_;
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    unsigned idle_source_ = 0;
};

} // namespace vellora::platform

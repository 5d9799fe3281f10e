#pragma once

#include "framework/executor.h"

#include <windows.h>

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace vellora::platform {

// The main executor of the Windows program: work runs in the message loop of the thread that
// created it (the window's thread), through a message-only window of its own. Posted work runs in
// posting order; timers are the window's WM_TIMER timers on the system's clock.
//
// The executor must be destroyed on the thread that created it; posted work it has not run by
// then is dropped.
class MessageWindowExecutor final : public framework::Executor {
public:
    MessageWindowExecutor();
    ~MessageWindowExecutor() override;
    MessageWindowExecutor(const MessageWindowExecutor&) = delete;
    MessageWindowExecutor& operator=(const MessageWindowExecutor&) = delete;

    void post(std::function<void()> work) override;
    TimerId call_after(framework::Clock::duration delay, std::function<void()> work) override;
    void cancel_timer(TimerId timer) override;
    framework::Clock::time_point now() const override { return framework::Clock::now(); }
    bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

private:
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void run_posted();
    void fire_timer(UINT_PTR timer);

    std::thread::id main_thread_;
    HWND window_ = nullptr;
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    bool wake_pending_ = false;
    std::map<UINT_PTR, std::function<void()>> timers_; // main thread only
    UINT_PTR next_timer_ = 1;
};

} // namespace vellora::platform

#include "platform/windows/message_window_executor.h"

#include "framework/thread_check.h"

#include <chrono>
#include <limits>
#include <stdexcept>

namespace vellora::platform {

namespace {

constexpr UINT run_posted_message = WM_APP + 1;
constexpr const wchar_t* window_class_name = L"VelloraMainThreadExecutor";

// The class is registered once per process; a second executor reuses it.
ATOM register_window_class(WNDPROC procedure)
{
    static const ATOM atom = [procedure] {
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = procedure;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = window_class_name;
        return RegisterClassExW(&window_class);
    }();
    return atom;
}

} // namespace

MessageWindowExecutor::MessageWindowExecutor() : main_thread_(std::this_thread::get_id())
{
    if (!register_window_class(&MessageWindowExecutor::window_procedure))
        throw std::runtime_error("cannot register the executor's window class");
    window_ = CreateWindowExW(
        0, window_class_name, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!window_)
        throw std::runtime_error("cannot create the executor's message-only window");
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

MessageWindowExecutor::~MessageWindowExecutor()
{
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    // Destroying the window also ends its timers and drops its messages still in the queue.
    DestroyWindow(window_);
}

void MessageWindowExecutor::post(std::function<void()> work)
{
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
    // One message drains the whole queue, so posted work keeps its order and a burst of posts
    // does not fill the thread's message queue (which holds 10,000 messages at most).
    if (!wake_pending_)
        wake_pending_ = PostMessageW(window_, run_posted_message, 0, 0) != 0;
}

void MessageWindowExecutor::run_posted()
{
    VELLORA_EXPECT_THREAD(is_main_thread());
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(queue_);
        wake_pending_ = false;
    }
    for (auto& work : batch)
        work();
}

framework::Executor::TimerId MessageWindowExecutor::call_after(
    framework::Clock::duration delay, std::function<void()> work)
{
    VELLORA_EXPECT_THREAD(is_main_thread());
    auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
    if (milliseconds < 0)
        milliseconds = 0;
    // SetTimer's longest wait is USER_TIMER_MAXIMUM (about 24.8 days); a longer one fires then.
    if (milliseconds > static_cast<long long>(USER_TIMER_MAXIMUM))
        milliseconds = USER_TIMER_MAXIMUM;
    const UINT_PTR timer = next_timer_++;
    if (!SetTimer(window_, timer, static_cast<UINT>(milliseconds), nullptr))
        throw std::runtime_error("cannot start a timer on the executor's window");
    timers_.emplace(timer, std::move(work));
    return static_cast<TimerId>(timer);
}

void MessageWindowExecutor::cancel_timer(TimerId timer)
{
    VELLORA_EXPECT_THREAD(is_main_thread());
    const auto found = timers_.find(static_cast<UINT_PTR>(timer));
    if (found == timers_.end())
        return;
    KillTimer(window_, found->first);
    timers_.erase(found);
}

void MessageWindowExecutor::fire_timer(UINT_PTR timer)
{
    // A WM_TIMER timer repeats until killed; these fire once.
    KillTimer(window_, timer);
    const auto found = timers_.find(timer);
    if (found == timers_.end())
        return; // cancelled after its message was already queued
    auto work = std::move(found->second);
    timers_.erase(found);
    work();
}

LRESULT CALLBACK MessageWindowExecutor::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    auto* executor = reinterpret_cast<MessageWindowExecutor*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (executor) {
        if (message == run_posted_message) {
            executor->run_posted();
            return 0;
        }
        if (message == WM_TIMER) {
            executor->fire_timer(static_cast<UINT_PTR>(wparam));
            return 0;
        }
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

} // namespace vellora::platform

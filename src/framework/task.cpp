/*
 * Runs tasks that nobody awaits. TaskScope::spawn wraps each task in an outer coroutine and keeps
 * that frame's address in running_ until the frame is destroyed, either by its own final
 * suspension or by cancel_all().
 */
#include "framework/task.h"

#include "framework/log.h"

#include <vector>

namespace vellora::framework {

// The top-level coroutine a scope holds: awaits the spawned task, then unregisters and frees itself.
struct DetachedTask {
    struct promise_type {
        TaskScope* scope = nullptr;

        DetachedTask get_return_object()
        {
            return DetachedTask{std::coroutine_handle<promise_type>::from_promise(*this)};
        }
        // Starting suspended gives spawn() time to set the scope and register the frame before the
        // task runs.
        std::suspend_always initial_suspend() noexcept { return {}; }
        auto final_suspend() noexcept
        {
            struct Release {
                bool await_ready() noexcept { return false; }
                void await_suspend(std::coroutine_handle<promise_type> finished) noexcept
                {
                    // The promise lives inside the frame, so the scope is read and the address
                    // erased before destroy() frees both.
                    if (auto* owner = finished.promise().scope)
                        owner->running_.erase(finished.address());
                    finished.destroy();
                }
                void await_resume() noexcept {}
            };
            return Release{};
        }
        void return_void() noexcept {}
        void unhandled_exception() noexcept
        {
            // Rethrowing gives access to the exception's type. Nobody awaits this coroutine, so
            // the log is where a failure ends.
            try {
                throw;
            } catch (const std::exception& error) {
                ui_log().error("a task ended with an exception: {}", error.what());
            } catch (...) {
                ui_log().error("a task ended with an unknown exception");
            }
        }
    };

    std::coroutine_handle<promise_type> handle;
};

namespace {
DetachedTask run_detached(Task<void> task) { co_await std::move(task); }
} // namespace

void TaskScope::spawn(Task<void> task)
{
    auto detached = run_detached(std::move(task));
    detached.handle.promise().scope = this;
    // Registration comes before resume(): a task that never suspends finishes and erases itself
    // inside that call, and a later insert would keep the address of a freed frame.
    running_.insert(detached.handle.address());
    detached.handle.resume();
}

void TaskScope::cancel_all()
{
    // Destroying a frame runs the destructors of its locals, which may reach this scope again, so
    // the set is copied and emptied first. The wrapped task is a parameter of the frame and is
    // destroyed with it.
    std::vector<void*> unfinished(running_.begin(), running_.end());
    running_.clear();
    for (void* address : unfinished)
        std::coroutine_handle<DetachedTask::promise_type>::from_address(address).destroy();
}

} // namespace vellora::framework

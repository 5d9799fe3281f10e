/*
 * Runs work on the GLib main loop. Posted functions gather in a mutex-guarded queue that one idle
 * source empties in batches, while each delayed function gets a timeout source and a
 * heap-allocated holder of its own. The mutex also guards the idle source's id, where zero means
 * that no drain is scheduled.
 */
#include "platform/gtk/glib_executor.h"

#include <glib.h>

#include <chrono>

namespace vellora::platform {

namespace {
struct Timer {
    std::function<void()> work;
};

gboolean fire_timer(gpointer data)
{
    auto* timer = static_cast<Timer*>(data);
    auto work = std::move(timer->work);
    work();
    return G_SOURCE_REMOVE;
}

// GLib calls this once the source is gone, whether it fired or was cancelled.
void free_timer(gpointer data) { delete static_cast<Timer*>(data); }
} // namespace

GlibExecutor::GlibExecutor() : main_thread_(std::this_thread::get_id()) {}

GlibExecutor::~GlibExecutor()
{
    std::lock_guard lock(mutex_);
    if (idle_source_)
        g_source_remove(idle_source_);
}

void GlibExecutor::post(std::function<void()> work)
{
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
    // One idle source drains the whole queue, so posted work keeps its order.
    if (!idle_source_)
        idle_source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &GlibExecutor::run_posted, this, nullptr);
}

int GlibExecutor::run_posted(void* self)
{
    auto* executor = static_cast<GlibExecutor*>(self);
    std::deque<std::function<void()>> batch;
    {
        // post() stores the id under this same lock, so a drain that starts at once cannot have
        // its zero overwritten.
        std::lock_guard lock(executor->mutex_);
        batch.swap(executor->queue_);
        executor->idle_source_ = 0;
    }
    // Runs unlocked, so work may call post(); what it adds waits for a new idle source.
    for (auto& work : batch)
        work();
    return G_SOURCE_REMOVE;
}

framework::Executor::TimerId GlibExecutor::call_after(framework::Clock::duration delay, std::function<void()> work)
{
    // Rounded up so the timer is not early: 1.2 ms becomes 2. A negative delay becomes 0.
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
    return g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(milliseconds < 0 ? 0 : milliseconds), fire_timer,
        new Timer{std::move(work)}, free_timer);
}

void GlibExecutor::cancel_timer(TimerId timer)
{
    if (timer)
        g_source_remove(static_cast<guint>(timer));
}

} // namespace vellora::platform

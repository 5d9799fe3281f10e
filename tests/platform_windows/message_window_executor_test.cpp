/*
 * Checks that MessageWindowExecutor runs posted work and timers on the thread that created it,
 * driven by that thread's Windows message loop. Nothing posted runs until the test pumps messages,
 * so each test queues its work first and then calls pump_until() with a condition that the work
 * itself makes true. Covered are the order of posts, posting from inside running work, cancelled
 * timers, and work left behind by a destroyed executor.
 */
#include "platform/windows/message_window_executor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vellora::platform {
namespace {

using namespace std::chrono_literals;

// Runs this thread's message loop until `done` holds; false when it still does not after a
// generous bound, so a lost message fails the test instead of hanging it.
bool pump_until(const std::function<bool()>& done)
{
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        // Sleeps until a message arrives, but for 50 ms at most, so `done` and the time limit are
        // checked again even when no message comes.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        MSG message;
        // Empties the queue before waiting again: the wait reacts to new input and may not wake
        // for messages that an earlier look has already seen.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return true;
}

TEST(MessageWindowExecutor, WorkPostedFromAnyThreadRunsOnTheWindowsThreadInPostingOrder)
{
    MessageWindowExecutor executor;
    constexpr int threads = 4;
    constexpr int posts_per_thread = 500;
    // Sized up front, so the outer vector never reallocates; each poster has its own list.
    std::vector<std::vector<int>> seen(threads);
    std::atomic<int> ran{0};
    std::atomic<int> off_thread_runs{0};
    const auto main_thread = std::this_thread::get_id();

    std::vector<std::thread> posters;
    for (int poster = 0; poster < threads; ++poster) {
        // `poster` is captured by value because the loop changes it while the threads are running.
        posters.emplace_back([&, poster] {
            EXPECT_FALSE(executor.is_main_thread());
            for (int index = 0; index < posts_per_thread; ++index) {
                executor.post([&, poster, index] {
                    if (std::this_thread::get_id() != main_thread || !executor.is_main_thread())
                        ++off_thread_runs;
                    seen[poster].push_back(index); // only the main thread touches `seen`
                    ++ran;
                });
            }
        });
    }
    // All posts are made before any message is pumped, so post() has to return without waiting for
    // the work; otherwise these joins would never end.
    for (auto& poster : posters)
        poster.join();
    ASSERT_TRUE(pump_until([&] { return ran.load() == threads * posts_per_thread; })) << ran.load() << " ran";

    EXPECT_TRUE(executor.is_main_thread());
    EXPECT_EQ(off_thread_runs.load(), 0);
    // Order is promised only within one poster. How the four sequences mix depends on thread
    // scheduling, so each list is compared with 0 to 499 on its own.
    for (int poster = 0; poster < threads; ++poster) {
        std::vector<int> expected;
        for (int index = 0; index < posts_per_thread; ++index)
            expected.push_back(index);
        EXPECT_EQ(seen[poster], expected) << "poster " << poster;
    }
}

// If post() ran the work directly when called on the window's own thread, "inner" would land
// between the two outer entries.
TEST(MessageWindowExecutor, WorkPostedWhileRunningRunsAfterwardsNotInside)
{
    MessageWindowExecutor executor;
    std::vector<std::string> order;
    executor.post([&] {
        order.push_back("outer begins");
        executor.post([&] { order.push_back("inner"); });
        order.push_back("outer ends");
    });
    ASSERT_TRUE(pump_until([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<std::string>{"outer begins", "outer ends", "inner"}));
}

TEST(MessageWindowExecutor, TimersFireOnceAndACancelledOneNever)
{
    MessageWindowExecutor executor;
    std::vector<std::string> fired;
    executor.call_after(10ms, [&] { fired.push_back("short"); });
    const auto cancelled = executor.call_after(20ms, [&] { fired.push_back("cancelled"); });
    executor.call_after(0ms, [&] { fired.push_back("immediate"); });
    // The loop has not been pumped yet, so the timer cannot have fired before it is cancelled.
    executor.cancel_timer(cancelled);
    executor.cancel_timer(cancelled); // a second cancel is harmless

    // A later timer as the end mark: by the time it fires, the others had their chance to fire
    // once, or repeat.
    bool ended = false;
    executor.call_after(300ms, [&] { ended = true; });
    ASSERT_TRUE(pump_until([&] { return ended; }));
    // Sorted because this test is about which timers fired and how often, not in what order; a
    // repeated timer would show up as an extra entry.
    std::sort(fired.begin(), fired.end());
    EXPECT_EQ(fired, (std::vector<std::string>{"immediate", "short"}));
}

TEST(MessageWindowExecutor, WorkStillQueuedWhenTheExecutorGoesIsDropped)
{
    // Declared outside the block, so the work would still write to a living variable if it ran
    // after the executor is gone.
    bool ran = false;
    {
        MessageWindowExecutor executor;
        executor.post([&] { ran = true; });
    }
    // A second executor on the same thread keeps the loop going: once its marker is set, messages
    // have been dispatched after the first one's end, and the dropped work had its chance to run.
    MessageWindowExecutor later;
    bool marker = false;
    later.post([&] { marker = true; });
    ASSERT_TRUE(pump_until([&] { return marker; }));
    EXPECT_FALSE(ran);
}

} // namespace
} // namespace vellora::platform

// Tasks: where they resume, what time they see, and that an owner's end stops them for good.
#include "framework/callback_result.h"
#include "framework/component.h"
#include "framework/run_blocking.h"
#include "framework/sleep.h"
#include "framework/task.h"
#include "support/run_task.h"
#include "support/test_executor.h"
#include "support/test_page.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace vellora::framework {
namespace {

using testing_support::executor;
using testing_support::run_to_completion;

// Parameters of a coroutine are copied into its frame, and the pool job copies them again, so the
// job holds no reference to the frame while the task is suspended.
Task<int> add_on_pool(int a, int b)
{
    auto call = run_blocking([a, b] { return a + b; });
    const int sum = co_await call;
    co_return sum;
}

Task<std::pair<std::thread::id, std::thread::id>> thread_ids()
{
    // The first id is read inside the pool job, the second after co_await has returned, so the
    // pair tells where the work ran and where the task resumed.
    auto call = run_blocking([] { return std::this_thread::get_id(); });
    const auto worker = co_await call;
    co_return std::pair{worker, std::this_thread::get_id()};
}

TEST(Tasks, BlockingWorkRunsOnThePoolAndResumesOnTheMainThread)
{
    const auto [worker, resumed] = run_to_completion(thread_ids());
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_EQ(resumed, std::this_thread::get_id());
    EXPECT_EQ(run_to_completion(add_on_pool(2, 3)), 5);
}

Task<std::string> failing_work()
{
    // The explicit int is needed because a body that only throws would deduce void. The throw
    // happens on the pool and has to resurface at the co_await below.
    auto call = run_blocking([]() -> int { throw std::runtime_error("disk on fire"); });
    co_await call;
    co_return "unreachable";
}

TEST(Tasks, AnExceptionOnThePoolReachesTheAwaitingTask)
{
    EXPECT_THROW(run_to_completion(failing_work()), std::runtime_error);
}

Task<Clock::duration> poll_many_times(int polls)
{
    const auto start = main_executor().now();
    // With 150 polls of 2 s the clock must read exactly 300 s later. The test can demand equality
    // because each sleep moves virtual time, not real time.
    for (int i = 0; i < polls; ++i)
        co_await sleep_for(std::chrono::seconds(2));
    co_return main_executor().now() - start;
}

TEST(Tasks, SleepsFollowTheVirtualClock)
{
    const auto elapsed = run_to_completion(poll_many_times(150));
    EXPECT_EQ(elapsed, std::chrono::seconds(300));
}

Task<std::string> ask(std::function<void(std::function<void(std::string)>)> dialog)
{
    auto answer = callback_result<std::string>(std::move(dialog));
    co_return co_await answer;
}

TEST(Tasks, CallbackResultsArriveOnTheMainThreadEvenFromAnotherThread)
{
    // Declared outside the callback so that the thread outlives it. It must be joined before it
    // goes out of scope, since destroying a joinable std::thread terminates the program.
    std::thread answering;
    const auto answer = run_to_completion(ask([&](std::function<void(std::string)> done) {
        answering = std::thread([done = std::move(done)] { done("yes"); });
    }));
    answering.join();
    EXPECT_EQ(answer, "yes");
}

// A component whose tasks wait on the pool, a timer and a dialog; each records if it resumes.
struct Gate {
    std::promise<void> open;
    // Must stay below the promise, because members initialise in declaration order and this one
    // takes its future from it.
    std::shared_future<void> opened = open.get_future().share();
};
// Worker is built without props, so the test hands it the gate through this global, which must be
// set before the mount.
Gate* gate = nullptr;
std::atomic<int> resumed{0};
std::function<void(std::string)> pending_answer;

class Worker : public Component {
public:
    void on_mounted() override
    {
        spawn(wait_on_pool());
        spawn(wait_on_timer());
        spawn(wait_on_dialog());
    }
    Node render() override { return el("p").text("working"); }

private:
    Task<void> wait_on_pool()
    {
        // The job waits on its own copy of the shared future, so it needs neither the component
        // nor this coroutine frame, both of which may be gone by the time the gate opens.
        auto opened = gate->opened;
        auto call = run_blocking([opened] { opened.wait(); });
        co_await call;
        ++resumed;
    }
    Task<void> wait_on_timer()
    {
        co_await sleep_for(std::chrono::minutes(5));
        ++resumed;
    }
    Task<void> wait_on_dialog()
    {
        // The callback is stored instead of called, which keeps the task suspended until the test
        // answers.
        auto answer = callback_result<std::string>(
            [](std::function<void(std::string)> done) { pending_answer = std::move(done); });
        co_await answer;
        ++resumed;
    }
};

Signal<bool>& show_worker()
{
    // The static outlives a single test, so a test sets the value it needs before mounting.
    static Signal<bool> show{true};
    return show;
}

class WorkerHost : public Component {
public:
    Node render() override { return el("div").child(show_worker().get() ? component<Worker>() : Node()); }
};

TEST(Tasks, TasksOfARemovedComponentNeverResume)
{
    Gate local_gate;
    gate = &local_gate;
    resumed = 0;
    show_worker().set(true);
    {
        testing_support::TestUi ui;
        // Not TestUi::mount: settling would wait for the pool job that the closed gate holds.
        ui.runtime().mount(component<WorkerHost>());
        executor().run_ready();
        ASSERT_EQ(executor().pending_timers(), 1u);

        show_worker().set(false);
        ui.runtime().flush();
        EXPECT_EQ(executor().pending_timers(), 0u) << "the timer of a destroyed task is cancelled";

        // Only now, with the component gone, does each of the three waits come to its end: the
        // gate opens, the dialog answers, and an hour passes the 5-minute timer. A surviving task
        // would raise the counter.
        local_gate.open.set_value();
        pending_answer("late");
        ui.settle();
        executor().advance(std::chrono::hours(1));
    }
    EXPECT_EQ(resumed.load(), 0);
    gate = nullptr;
}

TEST(Tasks, AScopeRunsATaskUpToItsFirstSuspensionAtOnce)
{
    TaskScope scope;
    bool started = false;
    bool finished = false;
    // The flags go in as parameters, not captures. Parameters live in the coroutine frame, while
    // captures would die with the temporary lambda, before the sleep ends.
    scope.spawn([](bool* started, bool* finished) -> Task<void> {
        *started = true;
        co_await sleep_for(std::chrono::seconds(1));
        *finished = true;
    }(&started, &finished));
    EXPECT_TRUE(started);
    EXPECT_FALSE(finished);
    EXPECT_EQ(scope.running(), 1u);
    executor().run_until_idle();
    EXPECT_TRUE(finished);
    EXPECT_EQ(scope.running(), 0u);
}

} // namespace
} // namespace vellora::framework

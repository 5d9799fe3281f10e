#include "python_engine/python_support.h"

#include "python_engine/code_interruption.h"

#include <map>
#include <mutex>
#include <thread>

namespace vellora::code_interruption {

namespace {

struct Run {
    bool under_way = false;
    bool stop_requested = false;
    bool interrupted = false;
    unsigned long thread = 0; // the Python thread identity of the pool thread running it
};

// Taken for short moments only, never while waiting for the interpreter lock, so the main thread
// never waits on Python here. Threads that hold the interpreter lock may take it (never the other
// way round).
std::mutex& runs_lock()
{
    static auto* lock = new std::mutex();
    return *lock;
}

std::map<std::uint64_t, Run>& runs()
{
    static auto* table = new std::map<std::uint64_t, Run>();
    return *table;
}

std::uint64_t next_run = 1;

void deliver(std::uint64_t run)
{
    python_support::InterpreterLock interpreter;
    std::lock_guard lock(runs_lock());
    const auto found = runs().find(run);
    if (found == runs().end() || !found->second.under_way)
        return;
    // Raised in that thread at its next step in Python; set under the interpreter lock while the
    // run is under way, and end_run (under the same lock) withdraws what was not raised.
    if (PyThreadState_SetAsyncExc(found->second.thread, PyExc_KeyboardInterrupt) > 0)
        found->second.interrupted = true;
}

} // namespace

std::uint64_t register_run()
{
    std::lock_guard lock(runs_lock());
    const std::uint64_t run = next_run++;
    runs()[run] = Run{};
    return run;
}

bool begin_run(std::uint64_t run)
{
    std::lock_guard lock(runs_lock());
    auto& entry = runs()[run];
    if (entry.stop_requested) {
        runs().erase(run);
        return false;
    }
    entry.under_way = true;
    entry.thread = PyThread_get_thread_ident();
    return true;
}

bool end_run(std::uint64_t run)
{
    bool interrupted = false;
    {
        std::lock_guard lock(runs_lock());
        const auto found = runs().find(run);
        if (found != runs().end()) {
            interrupted = found->second.interrupted;
            runs().erase(found);
        }
    }
    if (interrupted)
        PyThreadState_SetAsyncExc(PyThread_get_thread_ident(), nullptr);
    return interrupted;
}

void forget_run(std::uint64_t run)
{
    std::lock_guard lock(runs_lock());
    runs().erase(run);
}

void request_stop(std::uint64_t run)
{
    {
        std::lock_guard lock(runs_lock());
        const auto found = runs().find(run);
        if (found == runs().end())
            return;
        found->second.stop_requested = true;
        if (!found->second.under_way)
            return;
    }
    // Waiting for the interpreter lock may take a moment (code inside a C extension holds it), and
    // the pool's threads may all be busy with runaway code: a thread of its own does the waiting.
    std::thread(deliver, run).detach();
}

} // namespace vellora::code_interruption

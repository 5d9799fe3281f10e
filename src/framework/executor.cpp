/*
 * Keeps one process-wide executor pointer, borrowed and not owned, and builds the thread checks on
 * it: a failed check prints the caller's name and aborts.
 */
#include "framework/executor.h"

#include "framework/thread_check.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>

namespace vellora::framework {

namespace {
Executor* installed_executor = nullptr;
}

Executor& main_executor()
{
    assert(installed_executor && "no main executor installed");
    return *installed_executor;
}

void set_main_executor(Executor* executor) { installed_executor = executor; }

void expect_thread(bool on_the_thread, const char* where)
{
    if (!on_the_thread) {
        std::fprintf(stderr, "%s: called off the main thread, which alone may call it\n", where);
        std::abort();
    }
}

void expect_main_thread(const char* where)
{
    // With no executor installed there is no main thread to compare with, so the check passes.
    if (installed_executor)
        expect_thread(installed_executor->is_main_thread(), where);
}

} // namespace vellora::framework

#pragma once

#include "framework/signal.h"

#include <cstddef>

namespace vellora {

// How many stoppable runs of code on the data (a library script's, a chat reply's) are under way,
// from the call of run_script or run_answer (table_steps.h) until its task ends. The Run buttons
// wait while it is not 0. Main thread only.
framework::Signal<std::size_t>& code_runs_under_way();

// Counts one run for as long as it lives; made and dropped on the main thread.
class CountedCodeRun {
public:
    CountedCodeRun();
    ~CountedCodeRun();
    CountedCodeRun(const CountedCodeRun&) = delete;
    CountedCodeRun& operator=(const CountedCodeRun&) = delete;
};

} // namespace vellora

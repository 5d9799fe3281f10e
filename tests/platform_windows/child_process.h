#pragma once

#include <string>

namespace vellora::windows_testing {

// Runs the current test again in a new process of this test program, which sees in_child_process()
// true, and tells whether it passed. A child that has not finished after three minutes is ended
// and counts as failed, so a call that never returns fails the test instead of hanging the run.
struct ChildRun {
    bool passed = false;
    std::string output;
};
ChildRun rerun_in_child();
bool in_child_process();

} // namespace vellora::windows_testing

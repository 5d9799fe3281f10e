/*
 * Keeps one count for the whole program, which CountedCodeRun raises when made and lowers when
 * destroyed.
 */
#include "python_engine/code_runs_under_way.h"

namespace vellora {

framework::Signal<std::size_t>& code_runs_under_way()
{
    // Never deleted, so objects destroyed while the program exits can still reach it.
    static auto* count = new framework::Signal<std::size_t>(0);
    return *count;
}

CountedCodeRun::CountedCodeRun()
{
    code_runs_under_way().update([](std::size_t& count) { ++count; });
}

CountedCodeRun::~CountedCodeRun()
{
    code_runs_under_way().update([](std::size_t& count) { --count; });
}

} // namespace vellora

#include "framework/executor.h"

#include <cassert>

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

} // namespace vellora::framework

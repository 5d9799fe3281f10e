#pragma once

#include "framework/executor.h"
#include "framework/manual_executor.h"

namespace vellora::testing_support {

// The manual executor installed by the test main.
inline framework::ManualExecutor& executor()
{
    return static_cast<framework::ManualExecutor&>(framework::main_executor());
}

} // namespace vellora::testing_support

#pragma once

#include <string_view>

namespace vellora::framework {

// The page side of the runtime (js/runtime.js), embedded in the program.
extern const std::string_view page_runtime_script;

} // namespace vellora::framework

#pragma once

#include <spdlog/logger.h>

namespace vellora::framework {

// The framework's own logger ("ui"): bridge traffic it had to drop, failures of tasks. The
// application itself logs nothing.
spdlog::logger& ui_log();

} // namespace vellora::framework

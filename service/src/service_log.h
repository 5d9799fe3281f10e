#pragma once

#include <string>

namespace vellora::service {

// One line on standard error with a UTC time stamp. Never given a token, a license key or a
// model key.
void log_line(const std::string& text);

} // namespace vellora::service

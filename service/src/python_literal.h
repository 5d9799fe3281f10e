#pragma once

#include <string>
#include <string_view>

namespace vellora::service {

// `text` (UTF-8) as a Python string literal in double quotes that evaluates to exactly `text`:
// backslashes, quotes and control characters escaped, everything else kept as it is.
std::string python_string_literal(std::string_view text);

// True for a plain decimal number (optional sign, digits, optional fraction) that can be written
// into Python code as it stands.
bool is_plain_number(std::string_view text);

} // namespace vellora::service

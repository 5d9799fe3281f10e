#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace vellora {

// `text` with each "{name}" replaced by its value; a value is never searched for placeholders
// itself, and names not listed stay as they are.
std::string filled(std::string text, std::initializer_list<std::pair<std::string_view, std::string>> values);

} // namespace vellora

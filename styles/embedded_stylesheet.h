#pragma once

#include <string_view>

namespace vellora {

// The minified Tailwind build of every class string the program uses, then our own rules.
extern const std::string_view embedded_stylesheet;

} // namespace vellora

#pragma once

#include <optional>
#include <string>

namespace vellora {

// `code` headed by a comment holding `title` on one line, which the engine takes as the step's
// title; `code` alone when there is no title.
std::string code_with_title(const std::string& code, const std::optional<std::string>& title);

} // namespace vellora

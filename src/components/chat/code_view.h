#pragma once

#include "framework/node.h"

#include <cstddef>
#include <string_view>

namespace vellora {

// How much of the code gets coloured runs; the rest follows as one plain text, so that a huge
// reply does not put a node per token into the page.
inline constexpr std::size_t kHighlightedCodeBytes = 20000;

// Python code shown read-only in a monospace block, keywords, strings, comments and numbers
// coloured. Every part goes into the page as text, never as markup.
framework::Node code_view(std::string_view code);

} // namespace vellora

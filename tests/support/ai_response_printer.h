#pragma once

#include "records/ai_response.h"

#include <ostream>

namespace vellora {

// Test failures show a reply as its JSON text.
inline void PrintTo(const AiResponse& response, std::ostream* out) { *out << write_ai_response(response); }

} // namespace vellora

#pragma once

#include "records/ai_response.h"

#include <optional>
#include <string>
#include <string_view>

namespace vellora {

// The code of the first Python block of an answer: what lies between the first "```python" and
// the next "```" after it, trimmed of Unicode white space. Nothing when the answer has no such
// opening fence (exact and case-sensitive) or no closing fence after it.
std::optional<std::string> extract_python_code(std::string_view answer);

// The reply for the decoded body of a successful chat answer: the answer text from
// choices[0].message.content (or the whole body when that is not a string), its Python code,
// and the top-level title and summary strings. A body that is not JSON, or nests deeper than
// 128 levels, is a "text" reply carrying the body as it is.
AiResponse reply_from_body_text(std::string body_text);

} // namespace vellora

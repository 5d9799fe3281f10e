#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vellora {

// One reply of the chat service client. `type` is "analysis" (the answer carried a Python code
// block, in `code`), "text" (an answer without one) or "error" (not signed in, no answer, or a
// refused request); `content` is what the chat shows.
struct AiResponse {
    std::string type;
    std::string content;
    std::optional<std::string> code{};
    std::optional<std::string> title_en{};
    std::optional<std::string> title_zh{};
    std::optional<std::string> summary_en{};
    std::optional<std::string> summary_zh{};

    bool operator==(const AiResponse&) const = default;
};

// The reply as one compact JSON object with all seven keys in declaration order, an absent value
// written as null. Empty text should writing fail.
std::string write_ai_response(const AiResponse& response);

// Reads a reply back: an object whose "type" and "content" are strings, the five optional keys
// strings, null or missing, other keys ignored and none given twice; or an array of the seven
// values in declaration order. Nothing when the text is anything else.
std::optional<AiResponse> read_ai_response(std::string_view text);

} // namespace vellora

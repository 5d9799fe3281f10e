#pragma once

#include "components/chat/answer_charts.h"
#include "python_engine/bridge.h"

#include <memory>
#include <optional>
#include <string>

namespace vellora {

// One bubble of the conversation. A reply copies its content, code, titles and summaries from the
// service's AiResponse; a user's message has only its role and content.
struct ChatMessage {
    std::string role; // "User" or "AI", shown under the bubble as it is
    std::string content;
    std::optional<std::string> code{};
    std::optional<std::string> title_en{};
    std::optional<std::string> title_zh{};
    std::optional<std::string> summary_en{};
    std::optional<std::string> summary_zh{};
    // How running `code` on the data ended; absent while it has not run.
    std::optional<CodeRunOutcome> run{};
    // The charts the code drew, taken out of `run` when it ended; shared, so a bubble's render
    // copies no pictures.
    std::shared_ptr<const ReplyCharts> charts{};

    bool operator==(const ChatMessage&) const = default;
};

} // namespace vellora

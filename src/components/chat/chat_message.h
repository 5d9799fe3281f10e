#pragma once

#include "components/chat/answer_charts.h"
#include "components/chat/table_change.h"
#include "python_engine/bridge.h"

#include <memory>
#include <optional>
#include <string>

namespace vellora {

// Where a reply whose code waits for the user's review stands.
enum class CodeReview { waiting, running, ran, skipped };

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
    // Set when the code waited for review rather than running as the reply came.
    std::optional<CodeReview> review{};
    // What a reviewed run did to the table, once it has run.
    std::optional<TableChange> change{};

    bool operator==(const ChatMessage&) const = default;
};

} // namespace vellora

#pragma once

#include "components/chat/chat_message.h"
#include "framework/event.h"
#include "framework/node.h"

namespace vellora {

// What the buttons of a reply waiting for review do.
struct ReviewActions {
    // False while code is running: one run at a time.
    bool run_available = false;
    framework::EventHandler run{};
    framework::EventHandler skip{};
};

// The text of a reply whose code waits for review: the words before and after its code block as
// plain text, and between them, in place of the block, the code that would run, coloured and
// read-only.
framework::Node reviewed_content(const ChatMessage& message);

// Under the reply's summary: while the code waits, that nothing runs before Run, and the Run and
// Skip buttons; while it runs, both buttons unavailable; once skipped, a mark that says so. Once
// it has run, nothing (the outcome and the change show instead).
framework::Node review_controls(CodeReview review, const ReviewActions& actions);

} // namespace vellora

#pragma once

#include "components/chat/chat_message.h"
#include "components/chat/code_review.h"
#include "framework/node.h"

#include <string>

namespace vellora {

// The bubble of one message under `key`: the user's on the right in blue, everything else on the
// left, the role under it, and for a message with code the analysis footer (title and summary in
// the interface language `language`, and how the code run ended). A reply whose code waits for
// review shows that code in its text, and its buttons do what `review` says.
framework::Node chat_bubble(
    const ChatMessage& message, const std::string& language, std::string key, const ReviewActions& review = {});

} // namespace vellora

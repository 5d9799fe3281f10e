#pragma once

#include <string_view>

namespace vellora::storage {

// The settings file's member for when code from the chat runs. Older files lack it, and a file
// holds it only when the code waits for review, with this value; a file of the default choice
// (at once) is thus the same as an older build writes. On reading, any other value means at once.
inline constexpr const char* kChatCodeRunMember = "chat_code_run";
inline constexpr const char* kChatCodeRunAfterReview = "after_review";

} // namespace vellora::storage

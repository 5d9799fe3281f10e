#pragma once

#include "offline_message.h"
#include "offline_table_request.h"

#include <optional>

namespace vellora::service::offline {

struct RecognisedRequest {
    TableRequest request;
    // The language of the pattern that matched: the answer's explanation is written in it.
    Language language = Language::english;
};

// The request `message` makes, by the first of the assistant's English and Chinese patterns that
// matches its whole text, with the column names and values taken from it; nothing when none does.
std::optional<RecognisedRequest> recognised_request(const PreparedMessage& message);

} // namespace vellora::service::offline

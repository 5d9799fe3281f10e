#pragma once

#include "json_reading/json_read_error.h"
#include "records/records.h"

#include <cstddef>
#include <string_view>
#include <variant>

namespace vellora {

// Reads the session record the service hands out at sign-in: a JSON object with `email`,
// `license_key`, `tier` (strings), `pool_remaining`, `daily_requests_used` and
// `daily_requests_limit` (integers 0 to 4294967295, the last two 0 when absent), other keys
// skipped whatever they hold; or an array of those six values in that order, the first four
// present and nothing after the sixth. A key given twice, a missing required key, a value of the
// wrong type or a number outside that range makes it invalid. Mismatches are worded after the
// record ("invalid type: null, expected struct UserSession"), with the place the reader noticed
// them.
std::variant<UserSession, JsonReadError> read_user_session(std::string_view text);

// The same for the one JSON value that starts at byte `offset` of `text` (whitespace before it
// allowed); what follows that value is not looked at. Places in errors count from the start of
// `text`, so they point into the whole answer the record came in.
std::variant<UserSession, JsonReadError> read_user_session_at(std::string_view text, std::size_t offset);

} // namespace vellora

#pragma once

#include "records/records.h"

#include <optional>
#include <string_view>

namespace vellora::storage {

// Reads the text of settings.json. All or nothing: either every field comes from the text or the
// text is rejected (nothing), never a record made of part of a file.
//
// Accepted: an object whose eight members come in any order, or an array of exactly the eight
// values in member order. `daily_requests_used` and `daily_requests_limit` default to 0 when
// missing; every other member is required. Members with other names are skipped whatever their
// value. Rejected: text that is not UTF-8 (a byte-order mark included), a duplicate member name
// (in the record or in `api_keys`), a value of the wrong JSON type, a number that is negative,
// has a fraction or exponent, or exceeds 4294967295, and anything but whitespace after the end.
// The object form may also hold `chat_code_run`, "at_once" or "after_review"; missing, or with
// any other value, it gives the default (at once) and the rest of the file still counts.
std::optional<AppSettings> read_settings_text(std::string_view text);

} // namespace vellora::storage

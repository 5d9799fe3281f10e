#pragma once

#include "records/records.h"

#include <optional>
#include <string>

namespace vellora::storage {

// The text of settings.json for `settings`: one object with the eight members in declaration
// order (and after them `chat_code_run` when the chat's code waits for review), two spaces of indentation per level, no
// newline after the closing brace, "{}" for an empty map, strings escaped as JSON requires and otherwise written as
// plain UTF-8. Nothing when a text field is not valid UTF-8, since no faithful JSON text exists for it.
//
// The record is written as given; blanking the protected values is the settings store's job.
std::optional<std::string> write_settings_text(const AppSettings& settings);

} // namespace vellora::storage

#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vellora::service {

// The address as the account knows it: surrounding white space dropped and lower-cased, so one
// mailbox is one account and one rate limit; nothing when it is not a plain `local@domain`
// address (a dot-separated domain of letters, digits and hyphens; no spaces, quotes or line
// breaks, so it is safe in a mail header).
std::optional<std::string> normalized_email(std::string_view typed);

// True for the 64 lower-case hex digits of a token this service made.
bool is_token_shaped(std::string_view token);

} // namespace vellora::service

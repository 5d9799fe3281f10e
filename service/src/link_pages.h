#pragma once

#include <string>

namespace vellora::service {

enum class LinkPage { confirm, signed_in, used, expired, unknown };

// The small pages a sign-in link shows. `token` (64 hex digits, checked by the caller) goes into
// the confirm form only.
std::string link_page_html(LinkPage which, const std::string& token);

} // namespace vellora::service

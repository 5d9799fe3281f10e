#pragma once

#include <string>
#include <string_view>

namespace vellora::framework {

// Appends `text` as a JSON string literal. The result is also a valid JavaScript literal (U+2028
// and U+2029 are escaped), and bytes that are not valid UTF-8 become U+FFFD, so whatever a
// component renders reaches the page intact or visibly replaced, never as a broken message.
void append_json_string(std::string& out, std::string_view text);

} // namespace vellora::framework

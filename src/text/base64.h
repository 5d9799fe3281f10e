#pragma once

#include <string>
#include <string_view>

namespace vellora {

// `bytes` in standard Base64 (RFC 4648, with padding), as data URIs carry them.
std::string base64(std::string_view bytes);

} // namespace vellora

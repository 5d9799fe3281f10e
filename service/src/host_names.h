#pragma once

#include <string>

namespace vellora::service {

// ASCII letters lowered; host names and URL schemes compare without case.
std::string lowered(std::string text);

// "localhost", 127.0.0.0/8 or ::1.
bool is_loopback_host(const std::string& host);

// The host of "scheme://[userinfo@]host[:port]/...", without IPv6 brackets; empty when `url` has
// no scheme.
std::string url_host(const std::string& url);

} // namespace vellora::service

/*
 * Text helpers for host names and URLs that look nothing up on the network: a name other than
 * localhost counts as loopback only if it parses as a loopback address.
 */
#include "host_names.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

namespace vellora::service {

std::string lowered(std::string text)
{
    std::transform(
        text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool is_loopback_host(const std::string& host)
{
    if (lowered(host) == "localhost")
        return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

std::string url_host(const std::string& url)
{
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos)
        return {};
    std::string authority = url.substr(scheme_end + 3);
    // The path is cut off first, so an "@" or ":" in it is not mistaken for part of the authority.
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string::npos)
        authority = authority.substr(at + 1);
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        return close == std::string::npos ? std::string() : authority.substr(1, close - 1);
    }
    return authority.substr(0, authority.find(':'));
}

} // namespace vellora::service

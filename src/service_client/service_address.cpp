/*
 * Supplies the service's base address and decides whether an address may be contacted at all.
 * service_base_url takes the environment's value or the built-in default without judging it, so
 * the decision rests with refusal_for_service_address. That function splits out the host, accepts
 * https with a host, and accepts http when the host is a loopback name or number. The functions
 * share no state.
 */
#include "service_client/service_address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace vellora {

namespace {

std::string lowered_ascii(std::string_view text)
{
    std::string lowered(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 127 may have.
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) {
        return static_cast<char>(std::tolower(c));
    });
    return lowered;
}

// The host of an absolute URL "scheme://[userinfo@]host[:port][/...]", brackets of an IPv6
// literal removed; empty when there is none.
std::string host_of(std::string_view url)
{
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos)
        return {};
    std::string_view authority = url.substr(scheme_end + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority = authority.substr(at + 1);
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        return close == std::string_view::npos ? std::string() : std::string(authority.substr(1, close - 1));
    }
    return std::string(authority.substr(0, authority.find(':')));
}

bool is_loopback_host(const std::string& host)
{
    const std::string lowered = lowered_ascii(host);
    if (lowered == "localhost" || lowered == "localhost.")
        return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

} // namespace

std::string service_base_url()
{
    std::string url(kDefaultServiceUrl);
    if (const char* configured = std::getenv("VELLORA_SERVICE_URL"); configured && configured[0] != '\0')
        url = configured;
    while (url.ends_with('/'))
        url.pop_back();
    return url;
}

std::optional<std::string> refusal_for_service_address(std::string_view url)
{
    const std::string lowered = lowered_ascii(url);
    const std::string host = host_of(url);
    if (lowered.starts_with("https://") && !host.empty())
        return std::nullopt;
    if (lowered.starts_with("http://") && !host.empty() && is_loopback_host(host))
        return std::nullopt;
    return "refusing to contact " + std::string(url) +
        ": the service address must use https, or http to a loopback address (127.0.0.1, ::1, localhost)";
}

} // namespace vellora

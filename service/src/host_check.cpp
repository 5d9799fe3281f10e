/*
 * Decides from the Host header whether a request is answered. Configured names and incoming
 * headers go through the same name_of(), so they meet in the set as bare lowercase names. The
 * constructor fills that set and settles whether checking is on; the installed handler only reads
 * it.
 */
#include "host_check.h"

#include "host_names.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace vellora::service {

namespace {

// The name of "name", "name:port", "[v6]" or "[v6]:port", lowered and without a final dot; a bare
// IPv6 address is taken whole.
std::string name_of(const std::string& host)
{
    std::string name;
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        if (close == std::string::npos)
            return {};
        // "[::1]:8080" has its closing bracket at 4, so the three characters from 1, "::1", are
        // the name.
        name = host.substr(1, close - 1);
    } else if (std::count(host.begin(), host.end(), ':') > 1) {
        // More than one colon cannot be name:port, so nothing is cut off as a port.
        name = host;
    } else {
        name = host.substr(0, host.find(':'));
    }
    if (name.ends_with('.'))
        name.pop_back();
    return lowered(name);
}

bool is_wildcard_address(const std::string& name) { return name == "0.0.0.0" || name == "::" || name.empty(); }

} // namespace

AllowedHosts::AllowedHosts(
    const std::string& listen_host, const std::string& public_url, const std::vector<std::string>& extra)
{
    // A listening host with a colon is read as an IPv6 address, not as name:port: "::" becomes
    // "[::]" and comes back as "::".
    const std::string listening = name_of(listen_host.find(':') != std::string::npos && !listen_host.starts_with('[')
            ? "[" + listen_host + "]"
            : listen_host);
    enforced_ = !is_loopback_host(listening) || !public_url.empty() || !extra.empty();
    if (!is_wildcard_address(listening))
        names_.insert(listening);
    if (const auto name = name_of(url_host(public_url)); !name.empty())
        names_.insert(name);
    for (const auto& name : extra)
        names_.insert(name_of(name));
}

bool AllowedHosts::allows(const std::string& host_header) const
{
    if (!enforced_)
        return true;
    const std::string name = name_of(host_header);
    // An absent Host header or an unclosed bracket gives an empty name, which is refused before
    // the set is consulted.
    return !name.empty() && (is_loopback_host(name) || names_.contains(name));
}

std::string AllowedHosts::describe() const
{
    std::string described;
    for (const auto& name : names_)
        described += (described.empty() ? "" : ", ") + name;
    return described;
}

void install_host_check(httplib::Server& server, const AllowedHosts& hosts)
{
    if (!hosts.enforced())
        return;
    // The handler keeps its own copy of the names, so the caller's object need not outlive the
    // server.
    server.set_pre_routing_handler([hosts](const httplib::Request& request, httplib::Response& response) {
        if (hosts.allows(request.get_header_value("Host")))
            return httplib::Server::HandlerResponse::Unhandled;
        response.status = 421;
        response.set_content(
            nlohmann::json{{"error", "this service does not answer for that host name"}}.dump(), "application/json");
        return httplib::Server::HandlerResponse::Handled;
    });
}

} // namespace vellora::service

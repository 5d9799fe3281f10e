#pragma once

#include <set>
#include <string>
#include <vector>

namespace httplib {
class Server;
}

namespace vellora::service {

// The host names the service answers for. A service reached from other machines (or through a
// proxy that forwards the client's Host) refuses requests named for another host, so a page of
// another site cannot make a browser talk to it under that site's name (DNS rebinding), and a
// misrouted proxy is noticed. Loopback names are always answered: only a program on this
// machine can reach the service under them.
class AllowedHosts {
public:
    // Names the host of `public_url`, the listening host unless it is a wildcard address, and
    // `extra`. The check is on when the service listens beyond loopback, or a public URL or an
    // extra name is given; otherwise every request is answered, as in development on loopback.
    AllowedHosts(const std::string& listen_host, const std::string& public_url, const std::vector<std::string>& extra);

    bool enforced() const { return enforced_; }
    // True when a request whose Host header is `host_header` ("name", "name:port", "[v6]:port")
    // is answered.
    bool allows(const std::string& host_header) const;
    // The names answered besides the loopback ones, for the start-up log.
    std::string describe() const;

private:
    bool enforced_ = false;
    std::set<std::string> names_;
};

// Answers 421 to requests for a host that `hosts` does not allow, before any route runs.
void install_host_check(httplib::Server& server, const AllowedHosts& hosts);

} // namespace vellora::service

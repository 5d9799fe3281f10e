/*
 * Checks which Host header values are answered, first on AllowedHosts alone with a table of
 * configurations, then with the check installed in a running httplib server. The second test sends
 * two requests to the same loopback port that differ only in their Host header.
 */
#include "host_check.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace vellora::service::testing {
namespace {

TEST(AllowedHosts, AnswersTheServedNamesAndLoopbackOnly)
{
    struct Case {
        const char* name;
        const char* listen_host;
        const char* public_url;
        std::vector<std::string> extra;
        const char* host_header;
        bool allowed;
    };
    // In these rows the check is off only when listening on loopback with neither a public URL nor
    // an extra name. Otherwise port, letter case and final dot do not matter:
    // "Vellora.Example.COM.:8443" counts as vellora.example.com, while a longer name with that
    // ending is refused.
    const Case cases[] = {
        {"loopback development answers any name", "127.0.0.1", "", {}, "anything.example", true},
        {"a public URL turns the check on", "127.0.0.1", "https://vellora.example.com", {}, "anything.example", false},
        {"the public URL's host", "127.0.0.1", "https://vellora.example.com", {}, "vellora.example.com", true},
        {"with a port, in capitals, with the final dot", "127.0.0.1", "https://vellora.example.com:8443/", {},
            "Vellora.Example.COM.:8443", true},
        {"a name that only ends like it", "127.0.0.1", "https://vellora.example.com", {}, "evil-vellora.example.com",
            false},
        {"loopback names always", "127.0.0.1", "https://vellora.example.com", {}, "127.0.0.1:47601", true},
        {"IPv6 loopback", "127.0.0.1", "https://vellora.example.com", {}, "[::1]:47601", true},
        {"localhost", "127.0.0.1", "https://vellora.example.com", {}, "localhost", true},
        {"no Host header", "127.0.0.1", "https://vellora.example.com", {}, "", false},
        {"listening on an address answers it", "10.0.0.5", "", {}, "10.0.0.5:47600", true},
        {"listening beyond loopback refuses others", "10.0.0.5", "", {}, "attacker.example", false},
        {"a wildcard address names no host", "0.0.0.0", "", {}, "0.0.0.0", false},
        {"an extra name", "0.0.0.0", "", {"team.internal"}, "team.internal:47600", true},
        {"an extra name on loopback turns the check on", "127.0.0.1", "", {"team.internal"}, "other.internal", false},
        {"an IPv6 listening address", "fd00::5", "", {}, "[fd00::5]:47600", true},
    };
    for (const auto& c : cases) {
        const AllowedHosts hosts(c.listen_host, c.public_url, c.extra);
        EXPECT_EQ(hosts.allows(c.host_header), c.allowed) << c.name;
    }
}

TEST(AllowedHosts, RefusedRequestsGet421BeforeAnyRoute)
{
    httplib::Server server;
    // Counts handler runs; it is read only after the listening thread has been joined.
    int routed = 0;
    server.Get("/health", [&](const httplib::Request&, httplib::Response& response) {
        ++routed;
        response.set_content("ok", "text/plain");
    });
    // Listening on loopback alone would leave the check off; the public URL turns it on.
    install_host_check(server, AllowedHosts("127.0.0.1", "https://vellora.example.com", {}));
    const int port = server.bind_to_any_port("127.0.0.1");
    // This must come before the thread starts: a failed ASSERT returns from the test, and
    // destroying a thread that is still joinable ends the process. The ASSERTs on the results wait
    // for the join for the same reason.
    ASSERT_GT(port, 0);
    std::thread listening([&] { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    httplib::Client client("127.0.0.1", port);
    const auto refused = client.Get("/health", {{"Host", "rebound.example.net"}});
    const auto answered = client.Get("/health", {{"Host", "vellora.example.com"}});
    server.stop();
    listening.join();

    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 421);
    EXPECT_NE(refused->body.find("does not answer"), std::string::npos);
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, 200);
    // Two requests but one handler run: the refused one never reached the route.
    EXPECT_EQ(routed, 1);
}

} // namespace
} // namespace vellora::service::testing

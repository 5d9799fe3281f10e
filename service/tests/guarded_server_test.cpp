// The guarded server on loopback, driven by raw sockets from chosen loopback addresses (the whole
// of 127.0.0.0/8 is this machine): requests that trickle or stop half-way hold no request thread and
// end at their deadline, and one address cannot take every connection.
#include "guarded_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace vellora::service::testing {
namespace {

using namespace std::chrono_literals;

// One request thread, so that a single stalled request would stall everything.
ConnectionLimits small_limits()
{
    ConnectionLimits limits;
    limits.request_deadline = 1s;
    limits.per_address = 3;
    limits.in_all = 6;
    limits.request_threads = 1;
    limits.largest_body = 64 * 1024;
    return limits;
}

class RunningGuardedServer {
public:
    explicit RunningGuardedServer(ConnectionLimits limits) : server_(limits)
    {
        server_.routes().set_payload_max_length(limits.largest_body);
        server_.routes().Get("/health", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("ok", "text/plain");
        });
        server_.routes().Post("/echo", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content(std::to_string(request.body.size()), "text/plain");
        });
        port_ = server_.bind_to_any_port("0.0.0.0");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::sleep_for(1ms);
    }
    ~RunningGuardedServer()
    {
        server_.stop();
        thread_.join();
    }
    int port() const { return port_; }

private:
    GuardedServer server_;
    int port_ = 0;
    std::thread thread_;
};

// A connection from `source` (a loopback address) to the server; every read gives up after 15 s.
class Connection {
public:
    Connection(const char* source, int port)
    {
        socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &from.sin_addr);
        ::bind(socket_, reinterpret_cast<sockaddr*>(&from), sizeof from);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        connected_ = ::connect(socket_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
        timeval bound{15, 0};
        ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    }
    ~Connection() { ::close(socket_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool connected() const { return connected_; }
    bool send(const std::string& bytes) { return ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL) >= 0; }
    // Everything until the server closes (or the read bound passes).
    std::string answer()
    {
        std::string all;
        char buffer[4096];
        for (;;) {
            const ssize_t size = ::recv(socket_, buffer, sizeof buffer, 0);
            if (size <= 0)
                return all;
            all.append(buffer, static_cast<std::size_t>(size));
        }
    }
    std::string status_line()
    {
        const std::string all = answer();
        return all.substr(0, all.find("\r\n"));
    }

private:
    int socket_ = -1;
    bool connected_ = false;
};

const std::string kHalfPost =
    "POST /echo HTTP/1.1\r\nHost: test\r\nContent-Type: text/plain\r\nContent-Length: 10\r\n\r\n";
const std::string kHealth = "GET /health HTTP/1.1\r\nHost: test\r\n\r\n";

TEST(GuardedServer, StalledRequestsHoldNoRequestThreadAndEndAtTheirDeadline)
{
    RunningGuardedServer server(small_limits());
    struct Stall {
        const char* name;
        std::string sent;
    };
    const Stall stalls[] = {
        {"half a head", "GET /health HTTP/1.1\r\nHo"},
        {"a head without its body", kHalfPost},
        {"a body that stops short", kHalfPost + "abc"},
    };
    std::vector<std::unique_ptr<Connection>> stalled;
    for (const auto& stall : stalls) {
        stalled.push_back(std::make_unique<Connection>("127.0.0.1", server.port()));
        ASSERT_TRUE(stalled.back()->connected()) << stall.name;
        stalled.back()->send(stall.sent);
    }

    // With the only request thread free, another client is answered while the three wait.
    Connection other("127.0.0.2", server.port());
    other.send(kHealth);
    const std::string answer = other.answer();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
    EXPECT_TRUE(answer.ends_with("\r\n\r\nok")) << answer;

    for (std::size_t i = 0; i < stalled.size(); ++i)
        EXPECT_EQ(stalled[i]->status_line(), "HTTP/1.1 408 Request Timeout") << stalls[i].name;
}

TEST(GuardedServer, ATrickleDoesNotRenewTheDeadline)
{
    RunningGuardedServer server(small_limits());
    Connection trickle("127.0.0.1", server.port());
    trickle.send("POST /echo HTTP/1.1\r\n");
    // A byte every 200 ms keeps any per-read time-out from ever running out; the answer comes
    // (the deadline of one second has passed) long before the 40 bytes would be through.
    const std::string rest = "Host: test\r\nContent-Length: 30\r\n\r\n0123";
    std::thread sender([&trickle, rest] {
        for (const char byte : rest) {
            if (!trickle.send(std::string(1, byte)))
                return;
            std::this_thread::sleep_for(200ms);
        }
    });
    EXPECT_EQ(trickle.status_line(), "HTTP/1.1 408 Request Timeout");
    sender.join();
}

TEST(GuardedServer, WholeRequestsAreAnsweredHoweverTheyArrive)
{
    RunningGuardedServer server(small_limits());
    struct Arrival {
        const char* name;
        std::vector<std::string> pieces;
        std::string body_size;
    };
    const std::string large_body(64 * 1024, 'x');
    const Arrival arrivals[] = {
        {"at once", {kHalfPost + "0123456789"}, "10"},
        {"in pieces", {"POST /echo HTTP/1.1\r\nHost: te", "st\r\nContent-Length: 10\r\n\r\n01234", "56789"}, "10"},
        {"the largest body",
            {"POST /echo HTTP/1.1\r\nHost: test\r\nContent-Length: 65536\r\n\r\n", large_body.substr(0, 30000),
                large_body.substr(30000)},
            "65536"},
        {"chunked",
            {"POST /echo HTTP/1.1\r\nHost: test\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", "0\r\n\r\n"}, "3"},
    };
    for (const auto& arrival : arrivals) {
        Connection connection("127.0.0.1", server.port());
        for (const auto& piece : arrival.pieces) {
            connection.send(piece);
            std::this_thread::sleep_for(20ms);
        }
        const std::string answer = connection.answer();
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << arrival.name << ": " << answer;
        EXPECT_TRUE(answer.ends_with("\r\n\r\n" + arrival.body_size)) << arrival.name << ": " << answer;
        EXPECT_NE(answer.find("Connection: close"), std::string::npos) << arrival.name;
    }

    // Past the body limit: handed on at once, and refused there.
    Connection too_large("127.0.0.1", server.port());
    too_large.send("POST /echo HTTP/1.1\r\nHost: test\r\nContent-Length: 65537\r\n\r\n" + large_body + "x");
    EXPECT_EQ(too_large.status_line(), "HTTP/1.1 413 Payload Too Large");
}

TEST(GuardedServer, ManyClientsAtOnceEachGetTheirOwnAnswer)
{
    // Connections come and go faster than the request threads close them, so socket numbers (and
    // the clients' ports) are taken again at once: each answer must still reach its own request.
    ConnectionLimits limits = small_limits();
    limits.per_address = 64;
    limits.in_all = 64;
    limits.request_threads = 4;
    RunningGuardedServer server(limits);
    std::atomic<int> wrong{0};
    std::vector<std::thread> clients;
    for (int client = 0; client < 8; ++client) {
        clients.emplace_back([&server, &wrong, client] {
            for (int i = 0; i < 100; ++i) {
                const std::string body(static_cast<std::size_t>(client * 100 + i), 'b');
                Connection connection("127.0.0.1", server.port());
                connection.send("POST /echo HTTP/1.1\r\nHost: test\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\n\r\n" + body);
                const std::string answer = connection.answer();
                if (!answer.starts_with("HTTP/1.1 200") || !answer.ends_with("\r\n\r\n" + std::to_string(body.size())))
                    ++wrong;
            }
        });
    }
    for (auto& client : clients)
        client.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(GuardedServer, OneAddressCannotTakeEveryConnection)
{
    ConnectionLimits limits = small_limits();
    limits.request_deadline = 20s; // the stalled ones stay for the whole test
    RunningGuardedServer server(limits);
    std::vector<std::unique_ptr<Connection>> stalled;
    for (int i = 0; i < 3; ++i) {
        stalled.push_back(std::make_unique<Connection>("127.0.0.1", server.port()));
        stalled.back()->send(kHalfPost);
    }
    // The address's fourth is refused; another address still gets in.
    Connection fourth("127.0.0.1", server.port());
    fourth.send(kHealth);
    EXPECT_EQ(fourth.status_line(), "HTTP/1.1 503 Service Unavailable");
    Connection other("127.0.0.2", server.port());
    other.send(kHealth);
    EXPECT_TRUE(other.answer().starts_with("HTTP/1.1 200"));

    // Three more addresses fill the six places in all; then every newcomer is refused.
    for (const char* source : {"127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
        stalled.push_back(std::make_unique<Connection>(source, server.port()));
        stalled.back()->send(kHalfPost);
    }
    // Connections are admitted in the order they were accepted, so the six are in before it.
    Connection late("127.0.0.6", server.port());
    late.send(kHealth);
    EXPECT_EQ(late.status_line(), "HTTP/1.1 503 Service Unavailable");

    // A place that frees up is taken again.
    stalled.front().reset();
    std::string answer;
    for (int attempt = 0; attempt < 200 && !answer.starts_with("HTTP/1.1 200"); ++attempt) {
        Connection again("127.0.0.6", server.port());
        again.send(kHealth);
        answer = again.answer();
        if (!answer.starts_with("HTTP/1.1 200"))
            std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
}

} // namespace
} // namespace vellora::service::testing

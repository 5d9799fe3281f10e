#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace vellora::service {

struct ConnectionLimits {
    // From accepting a connection until the head and the body of its request have all arrived,
    // however the bytes are spread over that time.
    std::chrono::milliseconds request_deadline{std::chrono::seconds(10)};
    // Connections open at once (waiting for their request or being answered) from one client
    // address, and from all together; past either a connection is answered 503 and closed.
    int per_address = 128;
    int in_all = 512;
    // Threads that answer complete requests.
    int request_threads = 64;
    // Bodies the routes take; a request announcing more is handed on at once to be refused.
    std::size_t largest_body = std::size_t{64} * 1024;
};

// An HTTP server whose request threads only ever see requests that have arrived whole. Accepted
// connections wait in one waiting room, watched by a single thread, until the head and the body of
// their request are in the socket's receive buffer; only then does a request thread read and answer
// it. A client that sends half a request, or a byte every few seconds, therefore holds no request
// thread: at its deadline it is answered 408 and closed. Each connection carries one request (the
// answer says "Connection: close"), so no second request can arrive unwatched.
//
// The listening side is this server; routes and request settings go on routes(), the plain server
// that answers the requests handed on to it.
class GuardedServer final : public httplib::Server {
public:
    explicit GuardedServer(ConnectionLimits limits);
    ~GuardedServer() override;
    GuardedServer(const GuardedServer&) = delete;
    GuardedServer& operator=(const GuardedServer&) = delete;

    httplib::Server& routes() { return answering_; }

    // As the library's, with SO_REUSEADDR only (no second service may share the port) and the
    // system's longest queue of connections waiting to be accepted.
    bool bind_to_port(const std::string& host, int port, int socket_flags = 0);
    int bind_to_any_port(const std::string& host, int socket_flags = 0);

private:
    bool process_and_close_socket(socket_t sock) override;

    class WaitingRoom;
    class Admission;
    void widen_backlog() const;

    httplib::Server answering_;
    int listening_socket_ = -1;
    std::shared_ptr<WaitingRoom> room_;
};

} // namespace vellora::service

#include "guarded_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vellora::service {

namespace {

using SteadyClock = std::chrono::steady_clock;

// A head longer than this is handed on for the request threads to refuse.
constexpr std::size_t kLargestHead = 16 * 1024;
// What the kernel is asked to buffer for a waiting connection: a whole head and body fit.
constexpr int kReceiveBuffer = 256 * 1024;

// The port of a socket's local or remote end, and its address as text; nothing when the socket has
// no such end (not a socket, not connected, not IP).
struct Endpoint {
    std::string address;
    int port = 0;
};

std::optional<Endpoint> endpoint(int socket, bool remote)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int result = remote
        ? ::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length)
        : ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    if (result != 0)
        return std::nullopt;
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto* ip4 = reinterpret_cast<sockaddr_in*>(&address);
        ::inet_ntop(AF_INET, &ip4->sin_addr, text, sizeof text);
        return Endpoint{text, ntohs(ip4->sin_port)};
    }
    if (address.ss_family == AF_INET6) {
        const auto* ip6 = reinterpret_cast<sockaddr_in6*>(&address);
        ::inet_ntop(AF_INET6, &ip6->sin6_addr, text, sizeof text);
        return Endpoint{text, ntohs(ip6->sin6_port)};
    }
    return std::nullopt;
}

// A short answer written without waiting (a client that reads nothing gets nothing), then the
// connection is closed.
void answer_and_close(int socket, std::string_view status_line, std::string_view error)
{
    const std::string body = "{\"error\":\"" + std::string(error) + "\"}";
    const std::string answer = "HTTP/1.1 " + std::string(status_line) +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n" + body;
    [[maybe_unused]] const auto sent = ::send(socket, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
}

bool equal_ignoring_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// The value of header `name` in `head` (the lines after the request line); empty when absent.
std::string_view header_value(std::string_view head, std::string_view name)
{
    std::size_t at = head.find("\r\n");
    while (at != std::string_view::npos && at + 2 < head.size()) {
        const std::size_t start = at + 2;
        const std::size_t end = head.find("\r\n", start);
        const std::string_view line = head.substr(start, end == std::string_view::npos ? end : end - start);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && equal_ignoring_case(line.substr(0, colon), name)) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                value.remove_prefix(1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
                value.remove_suffix(1);
            return value;
        }
        at = end;
    }
    return {};
}

enum class Arrival { incomplete, complete };

// Whether the bytes received so far hold a whole request, or enough for the request threads to
// refuse it without waiting for more (a head or body past the limits, a malformed length).
Arrival arrival_of(std::string_view received, std::size_t largest_body)
{
    const std::size_t head_end = received.find("\r\n\r\n");
    if (head_end == std::string_view::npos)
        return received.size() >= kLargestHead ? Arrival::complete : Arrival::incomplete;
    const std::string_view head = received.substr(0, head_end + 2);
    const std::string_view body = received.substr(head_end + 4);

    if (!header_value(head, "Transfer-Encoding").empty()) {
        // Chunked: whole once the last, empty chunk has come.
        const bool ended = body.starts_with("0\r\n\r\n") || body.find("\r\n0\r\n\r\n") != std::string_view::npos;
        return ended || body.size() > largest_body ? Arrival::complete : Arrival::incomplete;
    }
    const std::string_view length_text = header_value(head, "Content-Length");
    if (length_text.empty())
        return Arrival::complete;
    if (length_text.size() > 12 || length_text.find_first_not_of("0123456789") != std::string_view::npos)
        return Arrival::complete;
    const std::size_t length = std::stoul(std::string(length_text));
    return length > largest_body || body.size() >= length ? Arrival::complete : Arrival::incomplete;
}

} // namespace

class GuardedServer::WaitingRoom {
public:
    WaitingRoom(const ConnectionLimits& limits, std::function<void(int)> answer)
        : limits_(limits), answer_(std::move(answer)),
          requests_(static_cast<std::size_t>(std::max(1, limits.request_threads)))
    {
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = wake_;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event);
        watcher_ = std::thread([this] { watch(); });
    }

    ~WaitingRoom()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
        watcher_.join();
        for (const auto& [socket, waiting] : waiting_)
            ::close(socket);
        requests_.shutdown();
        ::close(wake_);
        ::close(epoll_);
    }

    // Takes a socket the library has just accepted: into the waiting room, or refused at once when
    // its address or everyone has too many open.
    void admit(int socket)
    {
        const auto peer = endpoint(socket, true);
        const std::string address = peer ? peer->address : std::string("?");
        {
            std::lock_guard lock(mutex_);
            int& from_address = open_by_address_[address];
            if (stopping_ || open_ >= limits_.in_all || from_address >= limits_.per_address) {
                if (from_address == 0)
                    open_by_address_.erase(address);
                refuse(socket);
                return;
            }
            ++open_;
            ++from_address;
            waiting_[socket] = Waiting{address, SteadyClock::now() + limits_.request_deadline};
        }
        ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
        // Edge-triggered: a request that is still incomplete wakes the watcher again only when
        // more of it arrives. Adding reports what is already there.
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
        event.data.fd = socket;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, socket, &event);
    }

private:
    struct Waiting {
        std::string address;
        SteadyClock::time_point deadline;
    };

    static void refuse(int socket)
    {
        answer_and_close(socket, "503 Service Unavailable", "too many connections; try again later");
    }

    void watch()
    {
        std::vector<epoll_event> events(256);
        std::string received(kLargestHead + limits_.largest_body + 1024, '\0');
        for (;;) {
            const int timeout_ms = milliseconds_to_next_deadline();
            const int count = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), timeout_ms);
            {
                std::lock_guard lock(mutex_);
                if (stopping_)
                    return;
            }
            for (int i = 0; i < count; ++i) {
                const int socket = events[static_cast<std::size_t>(i)].data.fd;
                if (socket != wake_)
                    look_at(socket, events[static_cast<std::size_t>(i)].events, received);
            }
            expire_late_requests();
        }
    }

    int milliseconds_to_next_deadline()
    {
        std::lock_guard lock(mutex_);
        if (waiting_.empty())
            return 1000;
        SteadyClock::time_point next = SteadyClock::time_point::max();
        for (const auto& [socket, waiting] : waiting_)
            next = std::min(next, waiting.deadline);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - SteadyClock::now()).count();
        return static_cast<int>(std::clamp<long long>(left + 1, 0, 1000));
    }

    void look_at(int socket, std::uint32_t events, std::string& received)
    {
        const ssize_t size = ::recv(socket, received.data(), received.size(), MSG_PEEK | MSG_DONTWAIT);
        if (size < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        Waiting waiting;
        {
            std::lock_guard lock(mutex_);
            const auto found = waiting_.find(socket);
            if (found == waiting_.end())
                return;
            // A client that has stopped sending can never complete its request.
            const bool ended = (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0;
            if (size > 0 && !ended &&
                arrival_of(std::string_view(received.data(), static_cast<std::size_t>(size)), limits_.largest_body) ==
                    Arrival::incomplete)
                return;
            waiting = std::move(found->second);
            waiting_.erase(found);
        }
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, socket, nullptr);
        const bool whole = size > 0 &&
            arrival_of(std::string_view(received.data(), static_cast<std::size_t>(size)), limits_.largest_body) ==
                Arrival::complete;
        if (!whole) {
            // Closed by the client (or failed) before a whole request came.
            ::close(socket);
            release(waiting);
            return;
        }
        requests_.enqueue([this, socket, waiting = std::move(waiting)] {
            answer_(socket); // reads, answers and closes
            release(waiting);
        });
    }

    void expire_late_requests()
    {
        std::vector<std::pair<int, Waiting>> late;
        {
            std::lock_guard lock(mutex_);
            const auto now = SteadyClock::now();
            for (auto it = waiting_.begin(); it != waiting_.end();) {
                if (it->second.deadline <= now) {
                    late.emplace_back(it->first, std::move(it->second));
                    it = waiting_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (const auto& [socket, waiting] : late) {
            ::epoll_ctl(epoll_, EPOLL_CTL_DEL, socket, nullptr);
            answer_and_close(socket, "408 Request Timeout", "the request did not arrive in time");
            release(waiting);
        }
    }

    void release(const Waiting& waiting)
    {
        std::lock_guard lock(mutex_);
        --open_;
        if (--open_by_address_[waiting.address] <= 0)
            open_by_address_.erase(waiting.address);
    }

    const ConnectionLimits limits_;
    const std::function<void(int)> answer_;
    httplib::ThreadPool requests_;
    int epoll_ = -1;
    int wake_ = -1;
    std::thread watcher_;

    std::mutex mutex_;
    bool stopping_ = false;
    int open_ = 0;
    std::map<std::string, int> open_by_address_;
    std::map<int, Waiting> waiting_;
};

// Which socket a connection's task is about: the library's task only calls the server's
// per-connection entry point with it, which the guarded server overrides to note it here.
thread_local std::optional<int> accepted_socket;

// The library's queue for accepted connections: each one goes to the waiting room at once, on the
// accepting thread.
class GuardedServer::Admission final : public httplib::TaskQueue {
public:
    explicit Admission(std::shared_ptr<WaitingRoom> room) : room_(std::move(room)) {}
    void enqueue(std::function<void()> task) override
    {
        accepted_socket.reset();
        task(); // only names the socket
        if (accepted_socket)
            room_->admit(*accepted_socket);
    }
    void shutdown() override {}

private:
    std::shared_ptr<WaitingRoom> room_;
};

namespace {

// The library's per-connection entry point (read the requests, answer them, close) is private;
// an explicit instantiation may name it all the same, and calling it on the plain answering
// server runs the library's own code.
using ConnectionEntry = bool (httplib::Server::*)(socket_t);
ConnectionEntry connection_entry();
template <ConnectionEntry entry>
struct ConnectionEntryName {
    friend ConnectionEntry connection_entry() { return entry; }
};
template struct ConnectionEntryName<&httplib::Server::process_and_close_socket>;

} // namespace

GuardedServer::GuardedServer(ConnectionLimits limits)
    : room_(std::make_shared<WaitingRoom>(limits, [this](int socket) { (answering_.*connection_entry())(socket); }))
{
    new_task_queue = [room = room_] { return new Admission(room); };
    answering_.set_keep_alive_max_count(1);
    // The library answers a connection only while its server holds a listening socket. The
    // answering server's is bound to a loopback port and never accepts anything.
    answering_.bind_to_any_port("127.0.0.1");
    set_socket_options([this](int socket) {
        int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        listening_socket_ = socket;
    });
}

void GuardedServer::widen_backlog() const
{
    if (listening_socket_ >= 0)
        ::listen(listening_socket_, SOMAXCONN);
}

bool GuardedServer::bind_to_port(const std::string& host, int port, int socket_flags)
{
    const bool bound = httplib::Server::bind_to_port(host, port, socket_flags);
    if (bound)
        widen_backlog();
    return bound;
}

int GuardedServer::bind_to_any_port(const std::string& host, int socket_flags)
{
    const int port = httplib::Server::bind_to_any_port(host, socket_flags);
    if (port > 0)
        widen_backlog();
    return port;
}

GuardedServer::~GuardedServer()
{
    // The request threads call into the answering server: they end first.
    room_.reset();
}

bool GuardedServer::process_and_close_socket(socket_t sock)
{
    accepted_socket = sock;
    return true;
}

} // namespace vellora::service

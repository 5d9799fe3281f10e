#include "guarded_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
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
    explicit WaitingRoom(const ConnectionLimits& limits)
        : limits_(limits), requests_(static_cast<std::size_t>(std::max(1, limits.request_threads)))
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

    void listen_on(int port) { port_ = port; }

    // Takes the connection the library has just accepted, whose processing is `process`: into the
    // waiting room, or refused at once when its address or everyone has too many open.
    void admit(std::function<void()> process)
    {
        const auto accepted = newest_connection();
        if (!accepted) {
            // Not expected: it would mean the accepted socket is not a connected IP socket.
            requests_.enqueue(std::move(process));
            return;
        }
        const auto& [socket, peer] = *accepted;
        {
            std::lock_guard lock(mutex_);
            int& from_address = open_by_address_[peer.address];
            if (stopping_ || open_ >= limits_.in_all || from_address >= limits_.per_address) {
                if (from_address == 0)
                    open_by_address_.erase(peer.address);
                refuse(socket);
                return;
            }
            ++open_;
            ++from_address;
            known_.emplace(socket, peer_key(peer));
            waiting_[socket] = Waiting{
                peer.address, peer_key(peer), SteadyClock::now() + limits_.request_deadline, std::move(process)};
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
        std::string peer;
        SteadyClock::time_point deadline;
        std::function<void()> process;
    };

    static std::string peer_key(const Endpoint& peer) { return peer.address + " " + std::to_string(peer.port); }

    // The library hands over a connection's processing, not its socket: the socket is the one
    // connected to the listening port that is not yet known (accept takes the lowest free number,
    // so the search ends early). Known sockets are told apart by their peer too, since a number
    // closed by a request thread may already be taken again before its release is noted.
    std::optional<std::pair<int, Endpoint>> newest_connection()
    {
        rlimit files{};
        ::getrlimit(RLIMIT_NOFILE, &files);
        const int highest = static_cast<int>(std::min<rlim_t>(files.rlim_cur, 1 << 20));
        for (int socket = 0; socket < highest; ++socket) {
            const auto local = endpoint(socket, false);
            if (!local || local->port != port_)
                continue;
            auto peer = endpoint(socket, true);
            if (!peer)
                continue;
            std::lock_guard lock(mutex_);
            if (known_.count({socket, peer_key(*peer)}) == 0)
                return std::pair{socket, std::move(*peer)};
        }
        return std::nullopt;
    }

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
            release(socket, waiting);
            return;
        }
        requests_.enqueue([this, socket, waiting = std::move(waiting)] {
            waiting.process(); // reads, answers and closes
            release(socket, waiting);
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
            release(socket, waiting);
        }
    }

    void release(int socket, const Waiting& waiting)
    {
        std::lock_guard lock(mutex_);
        known_.erase({socket, waiting.peer});
        --open_;
        if (--open_by_address_[waiting.address] <= 0)
            open_by_address_.erase(waiting.address);
    }

    const ConnectionLimits limits_;
    std::atomic<int> port_{-1};
    httplib::ThreadPool requests_;
    int epoll_ = -1;
    int wake_ = -1;
    std::thread watcher_;

    std::mutex mutex_;
    bool stopping_ = false;
    int open_ = 0;
    std::map<std::string, int> open_by_address_;
    std::map<int, Waiting> waiting_;
    std::set<std::pair<int, std::string>> known_;
};

// The library's queue for accepted connections: each one goes to the waiting room at once, on the
// accepting thread.
class GuardedServer::Admission final : public httplib::TaskQueue {
public:
    explicit Admission(std::shared_ptr<WaitingRoom> room) : room_(std::move(room)) {}
    void enqueue(std::function<void()> process) override { room_->admit(std::move(process)); }
    void shutdown() override {}

private:
    std::shared_ptr<WaitingRoom> room_;
};

GuardedServer::GuardedServer(ConnectionLimits limits) : room_(std::make_shared<WaitingRoom>(limits))
{
    new_task_queue = [room = room_] { return new Admission(room); };
    set_keep_alive_max_count(1);
}

GuardedServer::~GuardedServer() = default;

bool GuardedServer::bind_to_port(const std::string& host, int port, int socket_flags)
{
    if (!httplib::Server::bind_to_port(host, port, socket_flags))
        return false;
    room_->listen_on(port);
    return true;
}

int GuardedServer::bind_to_any_port(const std::string& host, int socket_flags)
{
    const int port = httplib::Server::bind_to_any_port(host, socket_flags);
    if (port > 0)
        room_->listen_on(port);
    return port;
}

} // namespace vellora::service

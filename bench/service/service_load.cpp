// Requests per second and latency percentiles of the service under concurrent loopback clients.
//
//   service_load [--clients N] [--requests N] [--seconds S] [--service PATH]
//                [--database URL] [--instances N] [--nginx]
//
// Starts the real vellora-service on a free loopback port with a fresh data folder (or N instances
// on the PostgreSQL database of --database, which should be empty; with --nginx, behind an nginx
// with the deployment's proxy settings, over plain HTTP on loopback), signs in one
// account per client through the printed links, then runs two phases, each bounded by a request
// count and a time: POST /chat (the offline assistant, several kinds of request) and POST
// /auth/poll-status (pending sign-ins, the call the program repeats every two seconds). Every
// client keeps one connection open, as a desktop program would for its session.

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <iostream>
#include <memory>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Filled from the flags in main, which raises counts below 1 to 1 and times below 0.1 s to 0.1 s.
// The limits `requests` and `seconds` hold for a whole phase, shared by its clients: 32 clients
// and 20000 requests mean about 625 each.
struct Settings {
    int clients = 32;
    int requests = 20000;
    double seconds = 15;
    std::string service = VELLORA_SERVICE_BINARY;
    std::string database;
    int instances = 1;
    bool nginx = false;
};

// The service as a child process whose standard output is read line by line.
class ServiceProcess {
public:
    // Returns only once the child has printed its address, so port() is known as soon as the
    // object exists. An empty `database` or `public_url` leaves its flag out.
    ServiceProcess(const std::string& binary, const std::filesystem::path& data, const std::string& database,
        const std::string& public_url)
    {
        int pipe_ends[2];
        if (pipe(pipe_ends) != 0)
            throw std::runtime_error("pipe failed");
        // The child allocates memory before execv, which relies on this program having one thread
        // here: main starts its processes before run_phase creates threads.
        pid_ = fork();
        if (pid_ == 0) {
            dup2(pipe_ends[1], STDOUT_FILENO);
            close(pipe_ends[0]);
            close(pipe_ends[1]);
            // Port 0 lets the kernel choose, so several instances never compete for one number.
            // Setup asks for two links per client, 64 with the default 32 clients.
            std::vector<std::string> arguments{binary, "--listen", "127.0.0.1:0", "--data", data.string(),
                "--daily-limit", "starter=100000000", "--link-limit", "1000"};
            if (!database.empty())
                arguments.insert(arguments.end(), {"--database", database});
            if (!public_url.empty())
                arguments.insert(arguments.end(), {"--public-url", public_url});
            std::vector<char*> argv;
            for (auto& argument : arguments)
                argv.push_back(argument.data());
            argv.push_back(nullptr);
            execv(binary.c_str(), argv.data());
            // Reached only when execv failed. _exit leaves the parent's copied stdio buffers
            // unflushed, and the parent sees the end of the pipe as "the service ended".
            _exit(127);
        }
        // The parent must drop its writing end: while it stayed open, fgets would wait forever
        // after the child's death.
        close(pipe_ends[1]);
        out_ = fdopen(pipe_ends[0], "r");
        const std::string first = line();
        std::smatch match;
        // The whole line has to match; one ending in ":41873" gives port 41873.
        if (!std::regex_match(first, match, std::regex("vellora-service listening on http://127\\.0\\.0\\.1:(\\d+)")))
            throw std::runtime_error("unexpected first line: " + first);
        port_ = std::stoi(match[1].str());
    }
    // Waits until the child has exited and closes the pipe only then, so what the service prints
    // while stopping still has an open reading end.
    ~ServiceProcess()
    {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        if (out_)
            std::fclose(out_);
    }

    // Blocks until the service prints a line and throws at the end of its output. A line longer
    // than 4095 characters comes back in pieces over several calls.
    std::string line()
    {
        char buffer[4096];
        if (!std::fgets(buffer, sizeof buffer, out_))
            throw std::runtime_error("the service ended");
        std::string text(buffer);
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
    int port_ = 0;
};

// Binds to port 0, which the zeroed address already holds, and asks which port the kernel picked.
// The socket is closed before returning so that nginx can bind the number itself.
int free_port()
{
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool found = probe >= 0 && bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (probe >= 0)
        close(probe);
    if (!found)
        throw std::runtime_error("no free loopback port");
    return ntohs(address.sin_port);
}

// nginx in front of the instances, from its own folder, with the deployment's proxy settings;
// unprivileged (as nobody) when run by root.
class NginxProcess {
public:
    // Writes a complete configuration, starts nginx and returns when it answers. `folder` must be
    // new, because copy_file throws if the target exists, and must lie inside the run's data
    // folder, whose ownership may change below.
    NginxProcess(const std::filesystem::path& folder, int port, const std::vector<int>& instance_ports)
    {
        std::filesystem::create_directories(folder / "temp");
        std::filesystem::copy_file(std::filesystem::path(VELLORA_SOURCE_DIR) / "deploy" / "nginx" / "vellora-proxy.conf",
            folder / "vellora-proxy.conf");
        std::string upstream;
        for (const int instance : instance_ports)
            upstream += "        server 127.0.0.1:" + std::to_string(instance) + " max_fails=1 fail_timeout=10s;\n";
        const std::string base = folder.string();
        // The unnamed stream is destroyed at the end of this statement, so the file is complete on
        // disk before the fork. "daemon off" keeps nginx as the direct child, so `pid_` is the
        // process the destructor signals and waits for.
        std::ofstream(folder / "nginx.conf")
            << "daemon off;\nworker_processes 1;\npid " << base << "/nginx.pid;\nerror_log " << base
            << "/error.log warn;\nevents { worker_connections 2048; }\nhttp {\n"
            << "    access_log off;\n"
            << "    client_body_temp_path " << base << "/temp/body;\n"
            << "    proxy_temp_path " << base << "/temp/proxy;\n"
            << "    fastcgi_temp_path " << base << "/temp/fastcgi;\n"
            << "    uwsgi_temp_path " << base << "/temp/uwsgi;\n"
            << "    scgi_temp_path " << base << "/temp/scgi;\n"
            << "    upstream vellora_instances {\n        least_conn;\n"
            << upstream << "        keepalive 64;\n    }\n"
            << "    server {\n        listen 127.0.0.1:" << port << ";\n"
            << "        keepalive_requests 100000;\n"
            << "        include " << base << "/vellora-proxy.conf;\n    }\n}\n";
        const bool as_root = geteuid() == 0;
        // mkdtemp makes the data folder accessible to its owner alone, so after dropping root
        // nginx could not even enter it. The iterator does not yield the starting folder, hence
        // the separate chown after the loop.
        if (as_root) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.parent_path()))
                chown(entry.path().c_str(), 65534, 65534);
            chown(folder.parent_path().c_str(), 65534, 65534);
        }
        pid_ = fork();
        if (pid_ == 0) {
            // The order matters: groups first, then the group, then the user, because once setuid
            // has given up root the process may no longer change its groups.
            if (as_root && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
                _exit(126);
            const std::string configuration = base + "/nginx.conf";
            const std::string errors = base + "/error.log";
            // Looks nginx up in PATH. With -e even errors from before the configuration is read
            // land in the run's folder, the file named in the exception below.
            execlp("nginx", "nginx", "-p", base.c_str(), "-e", errors.c_str(), "-c", configuration.c_str(),
                static_cast<char*>(nullptr));
            _exit(127);
        }
        httplib::Client probe("127.0.0.1", port);
        probe.set_connection_timeout(1, 0);
        // A refused connection returns at once, so the pauses set the patience: 200 times 50 ms,
        // at least 10 seconds.
        for (int attempt = 0; attempt < 200; ++attempt) {
            if (auto answer = probe.Get("/health"); answer && answer->status == 200)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        throw std::runtime_error("nginx did not answer; see " + errors_of(folder));
    }
    ~NginxProcess()
    {
        // SIGQUIT asks nginx to finish open requests before it exits, where SIGTERM would cut them
        // off.
        kill(pid_, SIGQUIT);
        int status = 0;
        waitpid(pid_, &status, 0);
    }

private:
    static std::string errors_of(const std::filesystem::path& folder) { return (folder / "error.log").string(); }

    pid_t pid_ = -1;
};

httplib::Result post(httplib::Client& client, const std::string& path, const json& body)
{
    return client.Post(path, body.dump(), "application/json");
}

// Goes through a whole sign-in: asks for a link, reads it from the service's output, opens it as a
// form post, then polls for the session. Each link request must be paired with one line() call, or
// the next sign-in would read an older link.
std::string sign_in(ServiceProcess& service, httplib::Client& client, const std::string& email, const std::string& poll)
{
    post(client, "/auth/request-link", {{"email", email}, {"poll_id", poll}});
    const std::string line = service.line();
    // The 6 is the length of "token="; everything after it to the end of the line is the token.
    const std::string token = line.substr(line.find("token=") + 6);
    client.Post("/auth/link", "token=" + token, "application/x-www-form-urlencoded");
    auto polled = post(client, "/auth/poll-status", {{"poll_id", poll}});
    // A JSON reply without a key yields null here, whose conversion to a string throws and ends
    // the run in main.
    return json::parse(polled->body)["session"]["license_key"];
}

// True for a 200 answer; anything else is described on standard error (the first few of them).
bool failure_noted(const httplib::Result& answer)
{
    if (answer && answer->status == 200)
        return true;
    // Shared by all client threads and both phases, so a run prints at most five descriptions
    // however many requests fail.
    static std::atomic<int> noted = 0;
    if (noted++ < 5) {
        std::cerr << "service_load: "
                  << (answer ? "status " + std::to_string(answer->status) + " " + answer->body
                             : "transport error " + httplib::to_string(answer.error()))
                  << "\n";
    }
    return false;
}

// Latencies include those of failed requests and are sorted ascending when run_phase returns,
// which percentile() and the maximum in report() rely on.
struct PhaseResult {
    std::vector<double> latencies_ms;
    int failures = 0;
    double seconds = 0;
};

// Runs `request(client_index, client)` from every client until `total` requests were started or the
// time is up; answers every latency.
template <typename Request>
PhaseResult run_phase(const Settings& settings, int port, Request request)
{
    // Each fetch_add draws a ticket: with 20000 requests, tickets 0 to 19999 are sent. The counter
    // ends higher, since threads also draw one to learn that they must stop.
    std::atomic<int> started = 0;
    std::atomic<int> failures = 0;
    std::mutex mutex;
    PhaseResult result;
    const auto begin = Clock::now();
    const auto deadline =
        begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(settings.seconds));
    std::vector<std::thread> threads;
    for (int index = 0; index < settings.clients; ++index) {
        // `index` is copied because the loop changes it while threads run; the rest is captured by
        // reference, which holds because all threads are joined before the function returns.
        // `request` is shared too and must bear concurrent calls.
        threads.emplace_back([&, index] {
            httplib::Client client("127.0.0.1", port);
            client.set_keep_alive(true);
            client.set_tcp_nodelay(true);
            client.set_read_timeout(30, 0);
            std::vector<double> mine;
            // The deadline is checked only before sending, so requests under way are completed and
            // a phase can outlast its time.
            while (started.fetch_add(1) < settings.requests && Clock::now() < deadline) {
                const auto sent = Clock::now();
                const bool ok = request(index, client);
                mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
                if (!ok)
                    ++failures;
            }
            // Samples are merged once per thread, so clients never wait for this lock between
            // requests.
            std::lock_guard lock(mutex);
            result.latencies_ms.insert(result.latencies_ms.end(), mine.begin(), mine.end());
        });
    }
    for (auto& thread : threads)
        thread.join();
    result.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    result.failures = failures;
    std::sort(result.latencies_ms.begin(), result.latencies_ms.end());
    return result;
}

// Nearest rank, without interpolation. For ten samples, p90 is 0.9 * 9 + 0.5 = 8.6, cut to index
// 8, the ninth smallest; no samples give 0.
double percentile(const std::vector<double>& sorted, double fraction)
{
    if (sorted.empty())
        return 0;
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(index, sorted.size() - 1)];
}

void report(const std::string& name, const Settings& settings, const PhaseResult& result)
{
    const auto count = result.latencies_ms.size();
    std::printf("%-22s %3d clients %7zu requests %6.2f s %9.0f req/s   p50 %6.2f ms  p90 %6.2f ms  p99 %6.2f ms  "
                "max %7.2f ms  failures %d\n",
        name.c_str(), settings.clients, count, result.seconds, static_cast<double>(count) / result.seconds,
        percentile(result.latencies_ms, 0.50), percentile(result.latencies_ms, 0.90),
        percentile(result.latencies_ms, 0.99), result.latencies_ms.empty() ? 0 : result.latencies_ms.back(),
        result.failures);
    // Shows the line as soon as its phase ends, even when output goes to a pipe or file.
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    // A service that refuses a connection (503 past its bounds, then closing) can leave a client
    // writing to a closed socket: that is a failed request to count, not the end of the run.
    signal(SIGPIPE, SIG_IGN);
    Settings settings;
    // Flags and values are read in pairs, so --nginx needs a value too, and only "on" enables it.
    // Text that is not a number becomes 0 and is raised to the minimum.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--clients")
            settings.clients = std::max(1, std::atoi(argv[i + 1]));
        else if (flag == "--requests")
            settings.requests = std::max(1, std::atoi(argv[i + 1]));
        else if (flag == "--seconds")
            settings.seconds = std::max(0.1, std::atof(argv[i + 1]));
        else if (flag == "--service")
            settings.service = argv[i + 1];
        else if (flag == "--database")
            settings.database = argv[i + 1];
        else if (flag == "--instances")
            settings.instances = std::max(1, std::atoi(argv[i + 1]));
        else if (flag == "--nginx")
            settings.nginx = std::string(argv[i + 1]) == "on";
        else {
            std::cerr << "usage: service_load [--clients N] [--requests N] [--seconds S] [--service PATH]"
                         " [--database URL] [--instances N] [--nginx on|off]\n";
            return 2;
        }
    }

    // A writable array, because mkdtemp replaces the X's in place.
    char folder_template[] = "/tmp/vellora-service-load.XXXXXX";
    if (!mkdtemp(folder_template))
        return 1;
    const std::filesystem::path data = folder_template;
    int status = 0;
    try {
        if (settings.instances > 1 && settings.database.empty())
            throw std::runtime_error("several instances need a shared --database");
        // Chosen before anything starts: the instances receive the public address on their command
        // line, while nginx can start only after their ports are known.
        const int proxy_port = settings.nginx ? free_port() : 0;
        const std::string public_url = settings.nginx ? "http://127.0.0.1:" + std::to_string(proxy_port) : "";
        std::vector<std::unique_ptr<ServiceProcess>> instances;
        for (int index = 0; index < settings.instances; ++index) {
            instances.push_back(std::make_unique<ServiceProcess>(settings.service, data, settings.database, public_url));
        }
        ServiceProcess& service = *instances.front();
        // Declared after `instances` and so destroyed first: nginx stops while the services behind
        // it still run.
        std::unique_ptr<NginxProcess> nginx;
        // Without nginx the load goes straight to the first instance.
        int target_port = service.port();
        if (settings.nginx) {
            std::vector<int> ports;
            for (const auto& instance : instances)
                ports.push_back(instance->port());
            nginx = std::make_unique<NginxProcess>(data / "nginx", proxy_port, ports);
            target_port = proxy_port;
        }
        // Sign-ins go to the first instance, whose output holds the links; the load goes to the target.
        httplib::Client setup("127.0.0.1", service.port());
        std::vector<std::string> keys;
        std::vector<std::string> pending_polls;
        for (int i = 0; i < settings.clients; ++i) {
            keys.push_back(sign_in(
                service, setup, "user" + std::to_string(i) + "@example.com", "poll_" + std::to_string(1000 + i)));
            // Numbers from 5000 stay apart from the signed-in ones from 1000 for up to 4000
            // clients. These links are never opened, which keeps the sign-ins pending for the
            // second phase.
            const std::string pending = "poll_" + std::to_string(5000 + i);
            post(setup, "/auth/request-link",
                {{"email", "waiting" + std::to_string(i) + "@example.com"}, {"poll_id", pending}});
            // Discards the printed link, so that the next sign_in reads its own.
            service.line();
            pending_polls.push_back(pending);
        }

        const std::vector<std::string> messages = {"drop the empty rows", "sort by amount descending",
            "按 city 分组对 amount 求和", "keep rows where amount > 100", "describe the table", "plot a chart"};
        std::printf("service_load: %d clients, at most %d requests or %.1f s per phase; %s, %d instance%s%s\n",
            settings.clients, settings.requests, settings.seconds, settings.database.empty() ? "SQLite" : "PostgreSQL",
            settings.instances, settings.instances == 1 ? "" : "s", settings.nginx ? " behind nginx" : "");
        const PhaseResult chat = run_phase(settings, target_port, [&](int index, httplib::Client& client) {
            // One counter per client thread: each starts with the first message and cycles through
            // all six without sharing state.
            static thread_local std::size_t turn = 0;
            // The extra braces around role and content make "messages" an array with one object;
            // without them it would become an object.
            const json body{{"license_key", keys[static_cast<std::size_t>(index)]},
                {"messages", {{{"role", "user"}, {"content", messages[turn++ % messages.size()]}}}}};
            return failure_noted(post(client, "/chat", body));
        });
        report("/chat (offline)", settings, chat);
        const PhaseResult poll = run_phase(settings, target_port, [&](int index, httplib::Client& client) {
            auto answer =
                post(client, "/auth/poll-status", {{"poll_id", pending_polls[static_cast<std::size_t>(index)]}});
            // The order matters: the body may be read only after failure_noted has confirmed an
            // answer. A 200 with any other body counts as a failure but prints nothing.
            return failure_noted(answer) && answer->body == R"({"status":"pending"})";
        });
        report("/auth/poll-status", settings, poll);
        status = chat.failures + poll.failures == 0 ? 0 : 1;
    } catch (const std::exception& error) {
        std::cerr << "service_load: " << error.what() << "\n";
        status = 1;
    }
    // Runs after the try block, whose end has destroyed the process objects and waited for their
    // children, so none of them still uses the folder.
    std::filesystem::remove_all(data);
    return status;
}

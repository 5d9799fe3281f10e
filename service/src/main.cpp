// vellora-service: the AI and sign-in service the desktop program talks to.

#include "guarded_server.h"
#include "host_check.h"
#include "link_delivery.h"
#include "model_answer_source.h"
#include "offline_assistant.h"
#include "service.h"
#include "service_log.h"
#include "service_options.h"
#include "store_choice.h"

#include <csignal>
#include <curl/curl.h>
#include <httplib.h>
#include <pthread.h>

#include <iostream>
#include <memory>
#include <thread>

using namespace vellora::service;

namespace {

// Compares text only and resolves no names. The result decides nothing but whether the plain HTTP
// warning is logged at start.
bool is_loopback_listen_host(const std::string& host)
{
    return host == "localhost" || host == "::1" || host.starts_with("127.");
}

std::string url_host(const std::string& host) { return host.find(':') != std::string::npos ? "[" + host + "]" : host; }

} // namespace

// Exit status 0 means help was shown or the server ended, 2 means the options were wrong, and 1
// means the store could not be opened or the address could not be bound.
int main(int argc, char** argv)
{
    const ParsedOptions parsed = parse_options(std::vector<std::string>(argv + 1, argv + argc), process_environment());
    if (parsed.help) {
        std::cout << help_text();
        return 0;
    }
    if (!parsed.options) {
        std::cerr << "vellora-service: " << parsed.error << "\n";
        return 2;
    }
    const ServiceOptions& options = *parsed.options;

    // Every thread started from here on inherits the blocked signals; one thread waits for them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // Writing to a connection the other side has closed would otherwise end the whole process;
    // with the signal ignored, the write fails with an error instead.
    signal(SIGPIPE, SIG_IGN);
    // Done before the server's threads exist, because global initialisation is not thread-safe in
    // every libcurl build.
    curl_global_init(CURL_GLOBAL_DEFAULT);

    // Declared outside the try block because the store is used through a reference until main
    // returns.
    OpenedStore opened;
    try {
        opened = open_store(options);
    } catch (const std::exception& error) {
        // The data folder is named only when no database URL is set; with one, the error text
        // stands alone.
        std::cerr << "vellora-service: "
                  << (options.database_url.empty() ? "cannot use the data folder " + options.data_folder.string() + ": "
                                                   : std::string())
                  << error.what() << "\n";
        return 1;
    }
    Store& store = *opened.store;

    // Locals are destroyed in reverse order, so the clock, the answer source and the delivery
    // declared here outlive the service that is given them.
    SystemClock clock;
    std::unique_ptr<AnswerSource> answers;
    if (options.model)
        answers = std::make_unique<ModelAnswerSource>(*options.model);
    else
        answers = std::make_unique<OfflineAssistant>();
    std::unique_ptr<LinkDelivery> delivery;
    if (options.smtp)
        delivery = std::make_unique<SmtpLinkDelivery>(*options.smtp);
    else
        delivery = std::make_unique<PrintedLinkDelivery>(std::cout);

    Service service(options.policy, store, clock, *delivery, *answers);
    ConnectionLimits limits = options.connections;
    limits.request_threads = options.threads;
    limits.largest_body = kLargestRequestBody;
    GuardedServer server(limits);
    server.routes().set_read_timeout(30, 0);
    service.install(server.routes());
    const AllowedHosts allowed_hosts(options.host, options.public_url, options.allowed_hosts);
    install_host_check(server.routes(), allowed_hosts);

    // Port 0 asks for any free port, and the condition below then stores the chosen one here. A
    // failed choice is not above 0 and so counts as not bound.
    int port = options.port;
    const bool bound =
        port == 0 ? (port = server.bind_to_any_port(options.host)) > 0 : server.bind_to_port(options.host, port);
    if (!bound) {
        // Prints options.port, the requested number, because `port` may by now hold the failure
        // result of bind_to_any_port.
        std::cerr << "vellora-service: cannot listen on " << url_host(options.host) << ":" << options.port
                  << " (in use, or not an address of this machine)\n";
        return 1;
    }
    service.widen_listen_backlog();
    // Built only after binding, so it shows the real port even when 0 was asked for. It also
    // becomes the public URL when none is configured.
    const std::string listening = "http://" + url_host(options.host) + ":" + std::to_string(port);
    service.set_public_url(options.public_url.empty() ? listening : options.public_url);

    // Holds a reference to the server, so it has to be joined before the server is destroyed.
    std::thread stopper([&server, stop_signals] {
        int received = 0;
        sigwait(&stop_signals, &received);
        server.stop();
    });

    std::cout << "vellora-service listening on " << listening << std::endl;
    log_line(std::string("answers from ") +
        (options.model ? "the model " + options.model->model + " at " + options.model->url
                       : std::string("the built-in offline assistant")) +
        "; sign-in links " + (options.smtp ? "sent by e-mail" : "printed on standard output") + "; data in " +
        opened.description);
    if (allowed_hosts.enforced())
        log_line("answering for the host names " + allowed_hosts.describe() + " and loopback names; others get 421");

    if (!is_loopback_listen_host(options.host))
        log_line("listening beyond this machine over plain HTTP: license keys travel in the clear unless a "
                 "TLS-terminating proxy stands in front (give its https address as --public-url)");

    server.listen_after_bind();
    // Wakes the waiting thread when the server ended for another reason than a signal: it waits in
    // sigwait for exactly this signal, so nothing is terminated by it.
    pthread_kill(stopper.native_handle(), SIGTERM); // NOLINT(bugprone-bad-signal-to-kill-thread)
    // Comes after the wake-up signal: without that signal this could wait for ever, and after the
    // join the thread's handle may no longer be used.
    stopper.join();
    log_line("stopped");
    curl_global_cleanup();
    return 0;
}

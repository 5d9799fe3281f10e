#pragma once

#include "clock.h"
#include "link_delivery.h"
#include "offline_assistant.h"
#include "service.h"
#include "sqlite_store.h"

#include <httplib.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace vellora::service::testing {

// A folder under the system's temporary folder, removed with everything in it at the end.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The whole service on a free loopback port, in this process: a real SQLite file, the printed
// link delivery writing into a string, a clock the test moves, and a real HTTP server.
class ServiceHarness {
public:
    explicit ServiceHarness(
        ServicePolicy policy = {}, AnswerSource* answers = nullptr, LinkDelivery* delivery = nullptr);
    ~ServiceHarness();
    ServiceHarness(const ServiceHarness&) = delete;
    ServiceHarness& operator=(const ServiceHarness&) = delete;

    httplib::Client client() const;
    httplib::Result post_json(const std::string& path, const std::string& body) const;

    std::string printed() const { return printed_.str(); }
    // The link of the last "Sign-in link for <email>: <url>" line printed for `email`.
    std::string last_link_for(const std::string& email) const;
    // The link's path and query ("/auth/link?token=..."), for the client.
    std::string link_path_for(const std::string& email) const;

    // Runs the sign-in of `email` through the printed link; answers the session's license key.
    std::string sign_in(const std::string& email, const std::string& poll_id = "poll_424242");

    int port() const { return port_; }
    ManualClock& clock() { return clock_; }
    SqliteStore& store() { return *store_; }
    const std::filesystem::path& database_file() const { return database_file_; }

private:
    ScratchFolder folder_;
    std::filesystem::path database_file_;
    ManualClock clock_{1'800'000'000};
    std::unique_ptr<SqliteStore> store_;
    std::ostringstream printed_;
    PrintedLinkDelivery delivery_{printed_};
    OfflineAssistant offline_;
    std::unique_ptr<Service> service_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

} // namespace vellora::service::testing

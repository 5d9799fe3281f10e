/*
 * Runs a complete service inside the test process and plays the part of its user. The constructor
 * opens a database in a scratch folder, binds a free loopback port and serves it from a separate
 * thread; the destructor stops and joins that thread. Sign-in goes through the real HTTP routes,
 * and the link is read back from the text the printed delivery wrote.
 */
#include "service_harness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <regex>

namespace vellora::service::testing {

ScratchFolder::ScratchFolder()
{
    // mkdtemp replaces the six X characters in place, so it needs this writable string, which
    // afterwards holds the real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "vellora-service-test.XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern;
}

ScratchFolder::~ScratchFolder()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the process.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// A null pointer selects the harness's own offline assistant or printed delivery. Objects passed
// in stay the caller's and must outlive the harness.
ServiceHarness::ServiceHarness(ServicePolicy policy, AnswerSource* answers, LinkDelivery* delivery)
    : database_file_(folder_.path() / "service.sqlite3"), store_(std::make_unique<SqliteStore>(database_file_))
{
    service_ = std::make_unique<Service>(
        std::move(policy), *store_, clock_, delivery ? *delivery : delivery_, answers ? *answers : offline_);
    service_->install(server_);
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0)
        throw std::runtime_error("cannot bind a loopback port");
    service_->widen_listen_backlog();
    // Possible only after binding, since the links must carry the port actually chosen.
    // link_path_for() strips this same prefix.
    service_->set_public_url("http://127.0.0.1:" + std::to_string(port_));
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ServiceHarness::~ServiceHarness()
{
    // The thread must be joined here: destroying a joinable std::thread terminates the process.
    server_.stop();
    thread_.join();
}

httplib::Client ServiceHarness::client() const
{
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(30, 0);
    return client;
}

httplib::Result ServiceHarness::post_json(const std::string& path, const std::string& body) const
{
    return client().Post(path, body, "application/json");
}

std::string ServiceHarness::last_link_for(const std::string& email) const
{
    const std::string text = printed();
    // Escapes the email's special characters, so "a.b" becomes "a\.b" and its dot matches nothing
    // but a dot.
    const std::regex line(
        "Sign-in link for " + std::regex_replace(email, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") + ": (\\S+)\n");
    std::string link;
    // Later matches overwrite earlier ones, so the newest link wins; without a match the result is
    // empty.
    for (std::sregex_iterator match(text.begin(), text.end(), line), end; match != end; ++match)
        link = (*match)[1].str();
    return link;
}

std::string ServiceHarness::link_path_for(const std::string& email) const
{
    const std::string link = last_link_for(email);
    const std::string base = "http://127.0.0.1:" + std::to_string(port_);
    return link.starts_with(base) ? link.substr(base.size()) : std::string();
}

// Requests a link, confirms it, then polls with the same poll_id to collect the session. Steps
// that fail throw, so a test stops here and not later with a useless key.
std::string ServiceHarness::sign_in(const std::string& email, const std::string& poll_id)
{
    const nlohmann::json request{{"email", email}, {"poll_id", poll_id}};
    auto asked = post_json("/auth/request-link", request.dump());
    if (!asked || asked->status != 200)
        throw std::runtime_error("the link request failed");
    const std::string path = link_path_for(email);
    // The 6 is the length of "token=". In "/auth/link?token=abc" it is found at 11, so the token
    // starts at 17.
    const std::string token = path.substr(path.find("token=") + 6);
    auto confirmed = client().Post("/auth/link", "token=" + token, "application/x-www-form-urlencoded");
    if (!confirmed || confirmed->status != 200)
        throw std::runtime_error("the confirmation failed");
    auto polled = post_json("/auth/poll-status", nlohmann::json{{"poll_id", poll_id}}.dump());
    if (!polled || polled->status != 200)
        throw std::runtime_error("the poll failed");
    return nlohmann::json::parse(polled->body).at("session").at("license_key").get<std::string>();
}

} // namespace vellora::service::testing

#pragma once

#include "components/settings/settings_modal.h"
#include "support/temporary_folder.h"
#include "support/test_page.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vellora::settings_testing {

// One answer of the stand-in service.
struct Answer {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
};

// A real HTTP server on a free loopback port standing in for the sign-in service: it answers the
// link request and the polls as a test says, and keeps every request body it was sent.
class SignInService {
public:
    SignInService();
    ~SignInService();
    SignInService(const SignInService&) = delete;
    SignInService& operator=(const SignInService&) = delete;

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void stop();

    // What to answer; set before the calls come (the server's thread reads them under the lock).
    void answer_link_with(Answer answer);
    // While held, a link request waits for its answer (at most ten seconds), so a test sees the
    // stage before the answer whatever the machine's speed.
    void hold_link_answer(bool held);
    // Called with the poll's number (1 for the first).
    void answer_polls_with(std::function<Answer(int)> answer);

    std::vector<nlohmann::json> link_requests() const;
    std::vector<nlohmann::json> poll_requests() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable link_released_;
    bool link_held_ = false;
    Answer link_answer_{200, R"({"message":"Sent"})"};
    std::function<Answer(int)> poll_answer_;
    std::vector<nlohmann::json> link_requests_;
    std::vector<nlohmann::json> poll_requests_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    bool stopped_ = false;
};

// The settings dialog, shown, in a headless UI, with the settings store writing to a temporary
// folder (no secret store) and the service address pointing at a stand-in service.
class SettingsDialogTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void open()
    {
        visible.set(true);
        ui.settle();
    }

    // Lookups in the rendered dialog.
    const framework::MountedNode* email_field();
    const framework::MountedNode* login_button();
    const framework::MountedNode* message_line();
    std::string message_text();
    const framework::MountedNode* overlay();
    const framework::MountedNode* panel();
    const framework::MountedNode* language_selector();

    void press_login() { ui.click(*login_button()); }
    // The settings file as JSON; null when there is none.
    nlohmann::json settings_file();

    testing_support::TemporaryFolder config;
    SignInService service;
    framework::Signal<bool> visible{true};
    testing_support::TestUi ui;
};

} // namespace vellora::settings_testing

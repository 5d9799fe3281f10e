#include "settings_dialog_fixture.h"

#include "app_state/shared_state.h"
#include "platform/linux/xdg_config_folder.h"
#include "platform/local_app_data.h"
#include "platform/secret_store.h"
#include "support/test_executor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace vellora::settings_testing {

SignInService::SignInService()
{
    // Set before the server starts, because calling an empty std::function throws.
    poll_answer_ = [](int) { return Answer{200, R"({"status":"pending"})"}; };
    server_.Post("/auth/request-link", [this](const httplib::Request& request, httplib::Response& response) {
        std::unique_lock lock(mutex_);
        // The wait gives up the mutex, so a test can still change the answer or release the hold
        // meanwhile. If nothing is held it returns at once.
        link_released_.wait_for(lock, std::chrono::seconds(10), [this] { return !link_held_; });
        // Recorded after the wait, so a request still held does not appear in link_requests(). A
        // body that is not JSON is kept as a discarded value instead of throwing.
        link_requests_.push_back(nlohmann::json::parse(request.body, nullptr, false));
        response.status = link_answer_.status;
        response.set_content(link_answer_.body, link_answer_.content_type.c_str());
    });
    server_.Post("/auth/poll-status", [this](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex_);
        poll_requests_.push_back(nlohmann::json::parse(request.body, nullptr, false));
        // The poll was recorded just before, so the size is its number, 1 for the first. The
        // callback runs under the mutex and must not call this object's locking methods.
        const Answer answer = poll_answer_(static_cast<int>(poll_requests_.size()));
        response.status = answer.status;
        response.set_content(answer.body, answer.content_type.c_str());
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // The constructor returns only once the server is running, so a test's first request or an
    // early stop() finds it up.
    while (!server_.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

SignInService::~SignInService() { stop(); }

void SignInService::stop()
{
    // A test may stop the service itself and the destructor calls this again; a second join would
    // throw.
    if (stopped_)
        return;
    stopped_ = true;
    server_.stop();
    thread_.join();
}

void SignInService::answer_link_with(Answer answer)
{
    std::lock_guard lock(mutex_);
    link_answer_ = std::move(answer);
}

void SignInService::hold_link_answer(bool held)
{
    {
        // The inner block releases the mutex before the notification, so the woken handler can
        // take it at once.
        std::lock_guard lock(mutex_);
        link_held_ = held;
    }
    link_released_.notify_all();
}

void SignInService::answer_polls_with(std::function<Answer(int)> answer)
{
    std::lock_guard lock(mutex_);
    poll_answer_ = std::move(answer);
}

std::vector<nlohmann::json> SignInService::link_requests() const
{
    // Returns a copy made under the lock, since the server's thread may append at any moment.
    std::lock_guard lock(mutex_);
    return link_requests_;
}

std::vector<nlohmann::json> SignInService::poll_requests() const
{
    std::lock_guard lock(mutex_);
    return poll_requests_;
}

void SettingsDialogTest::SetUp()
{
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    ::setenv("VELLORA_SERVICE_URL", service.base_url().c_str(), 1);
    platform::set_local_app_data_folder(&platform::xdg_config_folder());
    // No secret store: the file then holds the credential blank, and these tests read the file.
    platform::set_secret_store(nullptr);
    shared_settings().set(AppSettings{});
    current_language().set("en");
    // The dialog keeps a pointer to visible, which the fixture declares before ui, so the flag is
    // destroyed after the page.
    ui.mount(framework::component<SettingsModal>(SettingsModalProps{&visible}));
}

void SettingsDialogTest::TearDown()
{
    // Whatever is still running (a save, a close timer) finishes before the next test.
    testing_support::executor().run_until_idle();
    ::unsetenv("VELLORA_SERVICE_URL");
    platform::set_local_app_data_folder(nullptr);
    shared_settings().set(AppSettings{});
    current_language().set("en");
}

const framework::MountedNode* SettingsDialogTest::email_field()
{
    return ui.find([](const framework::MountedNode& node) {
        return node.tag() == "input" && node.attribute("type") && node.attribute("type")->view() == "email";
    });
}

const framework::MountedNode* SettingsDialogTest::login_button()
{
    return ui.find([](const framework::MountedNode& node) {
        const auto* classes = node.attribute("class");
        return node.tag() == "button" && classes && classes->view().starts_with("px-6 py-2.5 bg-blue-600");
    });
}

const framework::MountedNode* SettingsDialogTest::message_line()
{
    return ui.find([](const framework::MountedNode& node) {
        const auto* classes = node.attribute("class");
        // Only the leading classes are compared, because the colour classes after them depend on
        // the message.
        return node.tag() == "div" && classes && classes->view().starts_with("mt-2 text-xs");
    });
}

std::string SettingsDialogTest::message_text()
{
    const auto* line = message_line();
    // Without a message line this gives an empty string, not a failure.
    return line ? line->text_content() : std::string();
}

const framework::MountedNode* SettingsDialogTest::overlay() { return ui.with_class("inset-0"); }

const framework::MountedNode* SettingsDialogTest::panel() { return ui.with_class("w-[750px]"); }

const framework::MountedNode* SettingsDialogTest::language_selector()
{
    // The dialog has other select elements; a test checks that this does not give the one for
    // running chat code.
    return ui.find([](const framework::MountedNode& node) { return node.tag() == "select"; });
}

nlohmann::json SettingsDialogTest::settings_file()
{
    std::ifstream in(config.path() / "Vellora-AI" / "settings.json");
    // A missing file gives JSON null, so is_object() is false as long as nothing was saved. A
    // malformed file throws.
    if (!in)
        return nullptr;
    return nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
}

} // namespace vellora::settings_testing

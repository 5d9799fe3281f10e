/*
 * Carries out one sign-in attempt, from the button press to the closing dialog. start_sign_in
 * reads the address, makes the poll id and spawns sign_in_task, which asks for the link and then
 * polls under that same id until it gets a final answer or runs out of polls. Each stage is
 * reported through show(), and a failure ends the attempt with an error status, leaving the
 * settings as they were. After a success the session goes into the shared settings before the save
 * is spawned, since the save takes its values from there.
 */
#include "components/settings/sign_in_task.h"

#include "app_state/shared_state.h"
#include "app_state/translation.h"
#include "framework/sleep.h"
#include "service_client/poll_id.h"
#include "service_client/service_address.h"
#include "service_client/sign_in_calls.h"
#include "storage/settings_store.h"

#include <utility>
#include <variant>

namespace vellora {

namespace {

void show(const SignInHandles& handles, const char* status, std::string message)
{
    handles.status->set(status);
    handles.message->set(std::move(message));
}

} // namespace

void start_sign_in(SignInHandles handles)
{
    std::string email = shared_settings().peek().email;
    auto poll_id = make_poll_id();
    if (auto* failure = std::get_if<PollIdFailure>(&poll_id)) {
        show(handles, sign_in_status::error, "Error: " + failure->description);
        return;
    }
    // Set before the task is spawned, so the form already counts as busy and a second press is
    // turned away.
    show(handles, sign_in_status::sending, t("Sending..."));
    handles.owner->spawn(sign_in_task(std::move(email), std::get<std::string>(std::move(poll_id)), handles));
}

framework::Task<void> sign_in_task(std::string email, std::string poll_id, SignInHandles handles)
{
    const std::string base_url = service_base_url();

    // The id is needed again for the polls, while the address is used once and moved. Each
    // awaitable gets a statement of its own before its co_await; callback_result.h tells why.
    auto link_request = request_sign_in_link(base_url, std::move(email), poll_id);
    const std::optional<std::string> link_failure = co_await std::move(link_request);
    if (link_failure) {
        show(handles, sign_in_status::error, "Error: " + *link_failure);
        co_return;
    }

    show(handles, sign_in_status::polling, t("Check your email..."));
    UserSession session;
    for (int attempts = 0;;) {
        // The pause comes before each poll, so attempts 0 to 149 each wait two seconds and ask
        // once; the check at 150 gives up after at least 300 seconds of pauses.
        if (attempts >= kSignInPollAttempts) {
            show(handles, sign_in_status::error, t("Login timed out. Please try again."));
            co_return;
        }
        ++attempts;
        auto pause = framework::sleep_for(kSignInPollInterval);
        co_await pause;
        auto poll = poll_sign_in_status(base_url, poll_id);
        PollStatus answer = co_await std::move(poll);
        if (answer.kind == PollStatus::Kind::pending)
            continue;
        if (answer.kind == PollStatus::Kind::failed) {
            show(handles, sign_in_status::error, "Error: " + answer.description);
            co_return;
        }
        session = std::move(answer.session);
        break;
    }

    show(handles, sign_in_status::success, t("Login Successful!"));
    shared_settings().update([&session](AppSettings& settings) {
        settings.email = session.email;
        settings.license_key = session.license_key;
        settings.tier = session.tier;
        settings.pool_remaining = session.pool_remaining;
        settings.daily_requests_used = session.daily_requests_used;
        settings.daily_requests_limit = session.daily_requests_limit;
    });
    // The save works on this copy and is not waited for.
    handles.owner->spawn(storage::save_settings(shared_settings().peek()));
    auto pause = framework::sleep_for(kCloseDelayAfterSignIn);
    co_await pause;
    handles.visible->set(false);
}

} // namespace vellora

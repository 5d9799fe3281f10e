#pragma once

#include "framework/component.h"
#include "framework/signal.h"
#include "framework/task.h"

#include <chrono>
#include <string>

namespace vellora {

// The sign-in status values: "idle" until the first press, then "sending", "polling" and one of
// the two ends, "success" or "error". Nothing returns to "idle".
namespace sign_in_status {
inline constexpr const char* idle = "idle";
inline constexpr const char* sending = "sending";
inline constexpr const char* polling = "polling";
inline constexpr const char* success = "success";
inline constexpr const char* error = "error";
} // namespace sign_in_status

// Polls come this far apart, this many at most; the dialog closes this long after a success.
inline constexpr std::chrono::seconds kSignInPollInterval{2};
inline constexpr int kSignInPollAttempts = 150;
inline constexpr std::chrono::seconds kCloseDelayAfterSignIn{1};

// What a sign-in attempt reports to and acts on. The status and message belong to the settings
// dialog, the visibility flag to the main layout; `owner` (the dialog) owns the sign-in task and
// the save it starts, so they run on while the form itself comes and goes.
struct SignInHandles {
    framework::Signal<std::string>* status = nullptr;
    framework::Signal<std::string>* message = nullptr;
    framework::Signal<bool>* visible = nullptr;
    framework::Component* owner = nullptr;

    bool operator==(const SignInHandles&) const = default;
};

// Start sign-in (the form's button): sends the `email` of the shared settings as it stands, under
// a fresh poll id, and returns at once.
void start_sign_in(SignInHandles handles);

// Request link, then Poll status every two seconds until the link is verified or expired, a call
// fails, or 150 polls have gone unanswered; on success the session goes into the shared settings,
// a save of them starts, and the dialog closes a second later.
framework::Task<void> sign_in_task(std::string email, std::string poll_id, SignInHandles handles);

} // namespace vellora

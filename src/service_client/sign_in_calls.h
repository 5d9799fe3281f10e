#pragma once

#include "framework/task.h"
#include "records/records.h"
#include "service_client/http_client.h"

#include <optional>
#include <string>

namespace vellora {

// The two calls of the e-mail sign-in, each a POST of JSON to the service base address with no
// credential, limited by kSignInTimeLimits (10 s to connect, 30 s in all): the service answers
// both at once, and a request that hangs would otherwise keep the sign-in button disabled.

// What one Poll status call found.
struct PollStatus {
    enum class Kind { pending, verified, failed };
    Kind kind = Kind::failed;
    UserSession session;     // when verified
    std::string description; // when failed: what went wrong, for "Error: " + description

    static PollStatus failure(std::string description) { return PollStatus{Kind::failed, {}, std::move(description)}; }
};

// Request link: asks the service at `base_url` to e-mail a sign-in link for `email`, naming the
// attempt `poll_id`. Nothing when the service accepted (any 2xx answer with a JSON body), else
// the failure's description: the client's text for a network error, the body text of a non-2xx
// answer ("Unknown error" when the body cannot be read), the decoding error of a 2xx answer that
// is not JSON.
framework::Task<std::optional<std::string>> request_sign_in_link(
    std::string base_url, std::string email, std::string poll_id);

// Poll status: asks whether the link of attempt `poll_id` has been opened.
framework::Task<PollStatus> poll_sign_in_status(std::string base_url, std::string poll_id);

// The classification of the two answers, apart from the network call.
std::optional<std::string> link_request_failure(const HttpOutcome& outcome);
PollStatus read_poll_outcome(const HttpOutcome& outcome);

} // namespace vellora

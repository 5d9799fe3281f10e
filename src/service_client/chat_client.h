#pragma once

#include "framework/task.h"
#include "records/ai_response.h"

#include <string>

namespace vellora {

// Sends one chat message to the service's "/chat" with the signed-in credential and returns the
// reply. Never fails: not being signed
// in, a network failure ("Network Error: " + libcurl's description) and a status outside 200-299
// ("Server Error: " + status + " " + reason phrase) come back as "error" replies. The counters
// the service reports in "x-daily-requests-used" and "x-daily-requests-limit" are written into
// the shared settings before the body is read. A body past kMaxAnswerBytes is a network error and
// leaves the counters. Destroying the task while it waits abandons the request: the transfer ends
// and nothing of its answer is taken. Main thread; one call at a time is the caller's rule, not
// this function's. `table_on_cluster` tells the service that `df` is a Dask DataFrame (only that,
// never anything of the table), so its code is written for one.
framework::Task<AiResponse> send_chat_request(std::string message, bool table_on_cluster = false);

} // namespace vellora

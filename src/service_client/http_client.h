#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellora {

// How long one request may take: to connect, and in all (connect, send, answer and body).
struct HttpTimeLimits {
    std::chrono::milliseconds connect;
    std::chrono::milliseconds total;
};

// The chat waits for a model, which can take minutes; sign-in calls answer at once or not at all.
inline constexpr HttpTimeLimits kChatTimeLimits{std::chrono::seconds(10), std::chrono::minutes(5)};
inline constexpr HttpTimeLimits kSignInTimeLimits{std::chrono::seconds(10), std::chrono::seconds(30)};

// No answer of the service comes near this size; a body past it is refused, and reading stops there
// instead of filling memory with whatever a broken or hostile server keeps sending.
inline constexpr std::size_t kMaxAnswerBytes = 4 * 1024 * 1024;

// The answer to one request, as far as it arrived.
struct HttpResponse {
    long status = 0;
    // The final answer's header fields in the order received, names as the server spelled them,
    // values without the spaces after the colon but otherwise as sent (trailing spaces kept).
    std::vector<std::pair<std::string, std::string>> headers;
    // The body's raw bytes.
    std::string body;
    // Set when the status arrived but the body did not (the connection dropped, the time ran out).
    std::optional<std::string> body_error;

    // The first value of the header `name`, compared case-insensitively; nullptr when absent.
    const std::string* header(std::string_view name) const;
};

// A request's outcome: either a network error (nothing, or no status, came back) or a response.
struct HttpOutcome {
    std::optional<std::string> network_error;
    HttpResponse response;
};

// POSTs `json_body` with Content-Type application/json to `url` through libcurl (TLS verified
// against the system's trust store; a fresh connection per call; no other headers). Blocks: call
// it on the blocking pool. An address that refusal_for_service_address refuses is not contacted:
// the outcome is a network error that says why. Network errors are libcurl's own descriptions,
// except for a body longer than kMaxAnswerBytes (announced or sent), which is a network error of
// its own: the answer is dropped whole, its header fields included.
// When `abandoned` is given and becomes true, the transfer ends within about a second and the
// outcome is a network error.
HttpOutcome post_json(const std::string& url, const std::string& json_body, HttpTimeLimits limits,
    const std::atomic<bool>* abandoned = nullptr);

// The standard reason phrase of an HTTP status ("Too Many Requests" for 429), or
// "<unknown status code>" for a code without one.
std::string_view reason_phrase(long status);

// A body's bytes as UTF-8 text, decoded by the charset that `content_type` names (ICU's
// converters), UTF-8 when it names none; a leading byte-order mark is honoured and dropped;
// malformed sequences become U+FFFD. An unknown charset decodes as UTF-8.
std::string decode_body_text(std::string_view bytes, std::string_view content_type);

} // namespace vellora

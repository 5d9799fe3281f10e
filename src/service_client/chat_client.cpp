#include "service_client/chat_client.h"

#include "app_state/shared_state.h"
#include "app_state/translation.h"
#include "framework/run_blocking.h"
#include "framework/thread_check.h"
#include "protocol/service_protocol.h"
#include "records/records.h"
#include "service_client/chat_answer.h"
#include "service_client/http_client.h"
#include "service_client/service_address.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

namespace vellora {

namespace {

// The body the service reads: compact, keys in lexicographic order (the JSON object here is an
// ordered map), the message exactly as typed.
std::string request_body(const std::string& license_key, const std::string& message, bool table_on_cluster)
{
    nlohmann::json body;
    body["license_key"] = license_key;
    body["messages"] = nlohmann::json::array({{{"role", "user"}, {"content", message}}});
    if (table_on_cluster)
        body[std::string(protocol::table_kind_field)] = std::string(protocol::dask_table_kind);
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A counter header's number. A value with any byte outside visible ASCII, space and tab counts as
// `unreadable_value`; then the text must be decimal digits with an optional leading "+", within
// the unsigned 32-bit range. Nothing when the header is absent or the text is not such a number.
std::optional<std::uint32_t> counter_value(const std::string* header, std::string_view unreadable_value)
{
    if (!header)
        return std::nullopt;
    std::string_view text = *header;
    for (const char byte : text) {
        const auto code = static_cast<unsigned char>(byte);
        if (!((code >= 0x20 && code <= 0x7E) || code == '\t')) {
            text = unreadable_value;
            break;
        }
    }
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char digit : text) {
        if (digit < '0' || digit > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(digit - '0');
        if (value > std::numeric_limits<std::uint32_t>::max())
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

void take_counter(const HttpResponse& response, std::string_view header, std::string_view unreadable_value,
    std::uint32_t AppSettings::*field)
{
    if (const auto value = counter_value(response.header(header), unreadable_value)) {
        auto settings = shared_settings().write();
        (*settings).*field = *value;
    }
}

AiResponse error_reply(std::string content) { return AiResponse{"error", std::move(content)}; }

// Marks the transfer abandoned when the task that awaits it goes away, finished or cancelled, so
// that a cancelled request does not keep its connection and a pool thread until the time limit.
struct AbandonOnExit {
    std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);
    AbandonOnExit() = default;
    AbandonOnExit(const AbandonOnExit&) = delete;
    AbandonOnExit& operator=(const AbandonOnExit&) = delete;
    ~AbandonOnExit() { flag->store(true); }
};

} // namespace

framework::Task<AiResponse> send_chat_request(std::string message, bool table_on_cluster)
{
    VELLORA_EXPECT_MAIN_THREAD();
    std::string license_key = shared_settings().peek().license_key;
    if (license_key.empty())
        co_return error_reply(t("Please log in to use AI features."));

    const AbandonOnExit abandon;
    auto posting = framework::run_blocking(
        [url = service_base_url() + std::string(protocol::chat_path),
            body = request_body(license_key, message, table_on_cluster), abandoned = abandon.flag] {
            return post_json(url, body, kChatTimeLimits, abandoned.get());
        });
    HttpOutcome outcome = co_await posting;
    if (outcome.network_error)
        co_return error_reply("Network Error: " + *outcome.network_error);
    const long status = outcome.response.status;
    if (status < 200 || status > 299)
        co_return error_reply("Server Error: " + std::to_string(status) + " " + std::string(reason_phrase(status)));

    // The counters reach the header badges before the body is even decoded.
    take_counter(outcome.response, protocol::requests_used_header, "0", &AppSettings::daily_requests_used);
    take_counter(outcome.response, protocol::requests_limit_header, "5", &AppSettings::daily_requests_limit);

    auto answering = framework::run_blocking([response = std::move(outcome.response)] {
        std::string body_text;
        if (!response.body_error) {
            const std::string* content_type = response.header("content-type");
            body_text = decode_body_text(response.body, content_type ? *content_type : std::string_view());
        }
        return reply_from_body_text(std::move(body_text));
    });
    co_return co_await answering;
}

} // namespace vellora

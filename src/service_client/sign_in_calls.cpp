#include "service_client/sign_in_calls.h"

#include "framework/run_blocking.h"
#include "json_reading/json_read_support.h"
#include "protocol/service_protocol.h"
#include "service_client/user_session_json.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace vellora {

namespace {

std::string content_type_of(const HttpResponse& response)
{
    const std::string* value = response.header("Content-Type");
    return value ? *value : std::string();
}

bool is_success(long status) { return status >= 200 && status <= 299; }

// The body of a 2xx answer as JSON text, or why it is not usable: the client's description when
// the body did not arrive whole, the decoding error when it is not JSON.
struct JsonBody {
    std::string text;
    std::optional<std::string> failure;
};

JsonBody json_body_of(const HttpResponse& response)
{
    if (response.body_error)
        return JsonBody{{}, *response.body_error};
    std::string text = decode_body_text(response.body, content_type_of(response));
    if (auto error = json_reading::syntax_error(text))
        return JsonBody{{}, "error decoding response body: " + error->description()};
    return JsonBody{std::move(text), std::nullopt};
}

// What the poll answer says, read in one pass over its text: the top-level `status` when it is a
// string, and where the top-level `session` value starts. The record itself is read from there,
// so that a key given twice inside it is noticed, and its errors point into the whole answer.
// Should `status` or `session` come twice, the later one counts.
class PollAnswerScan {
public:
    using json = nlohmann::json;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    PollAnswerScan(std::string_view text, const std::size_t* taken) : text_(text), taken_(taken) {}

    bool null() { return value(); }
    bool boolean(bool) { return value(); }
    bool number_integer(json::number_integer_t) { return value(); }
    bool number_unsigned(json::number_unsigned_t) { return value(); }
    bool number_float(json::number_float_t, const string_t&) { return value(); }
    bool binary(binary_t&) { return value(); }
    bool string(string_t& text)
    {
        if (depth_ == 1 && member_ == Member::status) {
            status = std::move(text);
            member_ = Member::other;
            return true;
        }
        return value();
    }
    bool start_object(std::size_t)
    {
        if (depth_ == 0)
            top_is_object_ = true;
        return open();
    }
    bool end_object()
    {
        --depth_;
        if (depth_ == 0)
            closing_brace = *taken_ > 0 ? *taken_ - 1 : 0;
        return value();
    }
    bool start_array(std::size_t) { return open(); }
    bool end_array()
    {
        --depth_;
        return value();
    }
    bool key(string_t& name)
    {
        if (depth_ != 1 || !top_is_object_)
            return true;
        member_ = name == "status" ? Member::status : name == "session" ? Member::session : Member::other;
        if (member_ == Member::status)
            status.reset();
        if (member_ == Member::session) {
            // The value starts after the colon; the parser has read up to the key's closing quote.
            std::size_t start = *taken_;
            while (start < text_.size() &&
                (text_[start] == ' ' || text_[start] == '\t' || text_[start] == '\n' || text_[start] == '\r' ||
                    text_[start] == ':'))
                ++start;
            session_start = start;
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    std::optional<std::string> status;
    std::optional<std::size_t> session_start;
    std::size_t closing_brace = 0;

private:
    enum class Member { status, session, other };

    bool open()
    {
        ++depth_;
        return true;
    }
    // A value ended; a member's value at the top level ends that member.
    bool value()
    {
        if (depth_ == 1 && member_ == Member::status)
            status.reset();
        if (depth_ == 1)
            member_ = Member::other;
        return true;
    }

    std::string_view text_;
    const std::size_t* taken_;
    int depth_ = 0;
    bool top_is_object_ = false;
    Member member_ = Member::other;
};

PollStatus read_poll_answer(std::string_view text)
{
    std::size_t taken = 0;
    PollAnswerScan scan(text, &taken);
    const json_reading::TrackingIterator first(text.data(), text.data(), &taken);
    const json_reading::TrackingIterator last(text.data() + text.size(), text.data(), &taken);
    nlohmann::json::sax_parse(first, last, &scan);

    if (scan.status == "verified") {
        // An absent `session` reads as null, noticed at the answer's closing brace.
        auto session = scan.session_start
            ? read_user_session_at(text, *scan.session_start)
            : std::variant<UserSession, JsonReadError>(
                  json_reading::at_index("invalid type: null, expected struct UserSession", text, scan.closing_brace));
        if (auto* error = std::get_if<JsonReadError>(&session))
            return PollStatus::failure("Invalid session data: " + error->description());
        return PollStatus{PollStatus::Kind::verified, std::get<UserSession>(std::move(session)), {}};
    }
    if (scan.status == "pending")
        return PollStatus{PollStatus::Kind::pending, {}, {}};
    if (scan.status == "expired")
        return PollStatus::failure("Link expired");
    return PollStatus::failure("Unknown status");
}

std::string link_request_body(const std::string& email, const std::string& poll_id)
{
    return nlohmann::json{{"email", email}, {"poll_id", poll_id}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

std::optional<std::string> link_request_failure(const HttpOutcome& outcome)
{
    if (outcome.network_error)
        return *outcome.network_error;
    const HttpResponse& response = outcome.response;
    if (!is_success(response.status)) {
        if (response.body_error)
            return "Unknown error";
        return decode_body_text(response.body, content_type_of(response));
    }
    // A `message` may come with the acceptance; nothing of it is shown.
    return json_body_of(response).failure;
}

PollStatus read_poll_outcome(const HttpOutcome& outcome)
{
    if (outcome.network_error)
        return PollStatus::failure(*outcome.network_error);
    const HttpResponse& response = outcome.response;
    if (!is_success(response.status)) {
        if (response.body_error)
            return PollStatus::failure("Server error");
        return PollStatus::failure(decode_body_text(response.body, content_type_of(response)));
    }
    JsonBody body = json_body_of(response);
    if (body.failure)
        return PollStatus::failure(std::move(*body.failure));
    return read_poll_answer(body.text);
}

framework::Task<std::optional<std::string>> request_sign_in_link(
    std::string base_url, std::string email, std::string poll_id)
{
    auto call = framework::run_blocking(
        [url = base_url + std::string(protocol::request_link_path), body = link_request_body(email, poll_id)] {
            return post_json(url, body, kSignInTimeLimits);
        });
    HttpOutcome outcome = co_await call;
    co_return link_request_failure(outcome);
}

framework::Task<PollStatus> poll_sign_in_status(std::string base_url, std::string poll_id)
{
    auto call = framework::run_blocking(
        [url = base_url + std::string(protocol::poll_status_path), body = nlohmann::json{{"poll_id", poll_id}}.dump()] {
            return post_json(url, body, kSignInTimeLimits);
        });
    HttpOutcome outcome = co_await call;
    co_return read_poll_outcome(outcome);
}

} // namespace vellora

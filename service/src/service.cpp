/*
 * Answers the HTTP requests for sign-in and chat, keeping its lasting state in the store. A JSON
 * request passes a content type check, then a route that validates its fields before it touches
 * the store. Sign-in runs across three requests: one stores an attempt and sends the link, the
 * link's page confirms it, and a poll with the same poll id collects a new license key. Chat takes
 * that key, counts the request against the account's day, asks the answer source and gives the
 * count back when the answer fails or is free. Exceptions that leave a route become a logged 500.
 */
#include "service.h"

#include "json_request.h"
#include "link_pages.h"
#include "secret_tokens.h"
#include "service_log.h"
#include "sign_in_input.h"

#include "protocol/service_protocol.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <sys/socket.h>

#include <array>
#include <exception>
#include <string_view>

namespace vellora::service {

using OrderedJson = nlohmann::ordered_json;

namespace {

// Chat messages beyond this many are refused; the program sends one.
constexpr std::size_t kMostChatMessages = 100;

const std::string kMalformedPollId =
    "\"poll_id\" must be \"" + std::string(protocol::poll_id_prefix) + "\" followed by digits";

// Sent with a successful chat answer and with the 429 for a reached limit; the other chat errors
// go without these headers.
void set_request_counters(httplib::Response& response, std::uint32_t used, std::uint32_t limit)
{
    response.set_header(std::string(protocol::requests_used_header), std::to_string(used));
    response.set_header(std::string(protocol::requests_limit_header), std::to_string(limit));
}

void answer_json(httplib::Response& response, int status, const OrderedJson& body)
{
    response.status = status;
    // Text from a client that is not UTF-8 is written with replacement characters, never refused.
    response.set_content(body.dump(-1, ' ', false, OrderedJson::error_handler_t::replace), "application/json");
}

// Texts for the statuses answered without a message of their own. The size named for 413 is
// written out by hand and must be changed together with kLargestRequestBody.
std::string reason_for(int status)
{
    switch (status) {
    case 400:
        return "malformed request";
    case 404:
        return "no such route";
    case 405:
        return "method not allowed";
    case 413:
        return "the request body is larger than 64 KiB";
    case 415:
        return "the body must be JSON (Content-Type: application/json)";
    default:
        return status >= 500 ? "internal error" : "request refused";
    }
}

} // namespace

// Nested in Service so that the static handlers can use its private members; they hold no state
// and get the service as an argument.
struct Service::Routes {
    static void request_link(Service& service, const httplib::Request& request, httplib::Response& response)
    {
        JsonRequest body(request);
        const auto email_text = body.string_field("email");
        const auto poll_id = body.string_field("poll_id");
        // The fields are optionals, so ok() has to be checked before any of them is dereferenced.
        if (!body.ok())
            return answer_error(response, 400, body.error());
        const auto email = normalized_email(*email_text);
        if (!email)
            return answer_error(response, 400, "\"email\" is not a valid e-mail address");
        if (!protocol::is_poll_id(*poll_id))
            return answer_error(response, 400, kMalformedPollId);

        const std::int64_t now = service.clock_.now();
        // The window is the 3600 seconds before now. A count equal to the limit already refuses:
        // with the default of 5 per address, five recent attempts block the next one.
        const RecentAttempts recent = service.store_.recent_attempts(*email, *poll_id, now - 3600);
        if (recent.by_email >= service.policy_.link_requests_per_email_per_hour ||
            recent.by_poll_id >= service.policy_.link_requests_per_poll_id_per_hour) {
            response.set_header("Retry-After", "3600");
            return answer_error(response, 429, "Too many sign-in requests for this address; try again later");
        }

        // The plain token goes into the link and nowhere else; the store gets its hash. The
        // attempt is stored before the link is sent, so the link is already known when the
        // recipient opens it.
        const std::string token = random_token();
        service.store_.create_attempt(
            SignInAttempt{token_hash(token), *poll_id, *email, now, now + service.policy_.link_lifetime_seconds});
        const std::string link = service.public_url_ + "/auth/link?token=" + token;
        // A returned value means failure. Its text goes to the log, while the client gets a fixed
        // message.
        if (const auto failure = service.delivery_.deliver(*email, link)) {
            log_line("sign-in link not delivered: " + *failure);
            return answer_error(response, 502, "The sign-in link could not be sent");
        }
        answer_json(response, 200, OrderedJson{{"message", "Sent"}});
    }

    static void poll_status(Service& service, const httplib::Request& request, httplib::Response& response)
    {
        JsonRequest body(request);
        const auto poll_id = body.string_field("poll_id");
        if (!body.ok())
            return answer_error(response, 400, body.error());
        if (!protocol::is_poll_id(*poll_id))
            return answer_error(response, 400, kMalformedPollId);

        const std::int64_t now = service.clock_.now();
        // Made on every poll; used only when this poll collects the session.
        const std::string license_key = random_token();
        // The store receives just the hash of the new key, so this answer is the one chance to
        // hand the plain key to the program. On a pending or expired outcome the key is dropped
        // unused.
        const PollOutcome outcome = service.store_.take_session(*poll_id, token_hash(license_key),
            service.policy_.new_account_tier, now, service.policy_.session_pickup_seconds);
        switch (outcome.status) {
        case PollOutcome::Status::pending:
            return answer_json(response, 200, OrderedJson{{"status", "pending"}});
        case PollOutcome::Status::expired:
            return answer_json(response, 200, OrderedJson{{"status", "expired"}});
        case PollOutcome::Status::verified:
            break;
        }
        // Only the verified status gets past the switch, and it has to come with an account, which
        // is dereferenced unchecked.
        const Account& account = *outcome.account;
        const std::uint32_t limit = service.daily_limit(account.tier);
        // The stored count can be above the limit, for example after the policy was lowered. With
        // 52 used of 50 the remainder is then given as 0, where the unsigned subtraction would
        // wrap round to a huge number.
        const std::uint32_t used = service.store_.requests_used(account.id, utc_day(now));
        // In the order of protocol::session_fields.
        const std::array<OrderedJson, protocol::session_fields.size()> values{
            account.email, license_key, account.tier, used < limit ? limit - used : 0, used, limit};
        // The ordered JSON type keeps fields in the order they are added, so the session is
        // written in the order of the protocol's list.
        OrderedJson session;
        for (std::size_t field = 0; field < values.size(); ++field)
            session[std::string(protocol::session_fields[field])] = values[field];
        answer_json(response, 200, OrderedJson{{"status", "verified"}, {"session", session}});
    }

    // Looks the link up and shows its state. The sign-in itself waits for the POST handled by
    // confirm_link, so merely fetching the address, as mail scanners do, does not confirm it.
    static void link_page(Service& service, const httplib::Request& request, httplib::Response& response)
    {
        const std::string token = request.get_param_value("token");
        // Text that cannot be a token gets the same 404 page as an unknown one, without a query to
        // the store.
        if (!is_token_shaped(token))
            return answer_page(response, 404, LinkPage::unknown, token);
        const LinkState state = service.store_.inspect_link(token_hash(token), service.clock_.now());
        answer_page(response, state == LinkState::usable ? 200 : status_for(state), page_for(state), token);
    }

    static void confirm_link(Service& service, const httplib::Request& request, httplib::Response& response)
    {
        const std::string token = request.get_param_value("token");
        if (!is_token_shaped(token))
            return answer_page(response, 404, LinkPage::unknown, token);
        const LinkState state = service.store_.verify_attempt(token_hash(token), service.clock_.now());
        // Usable here means that this call confirmed the attempt. It needs its own page, since
        // page_for would show the confirm page again.
        if (state == LinkState::usable)
            return answer_page(response, 200, LinkPage::signed_in, token);
        answer_page(response, status_for(state), page_for(state), token);
    }

    // Counts the request before asking for the answer and takes the count back if nothing
    // chargeable comes of it. Every way out after count_request has succeeded must either keep the
    // count on purpose or release it.
    static void chat(Service& service, const httplib::Request& request, httplib::Response& response)
    {
        JsonRequest body(request);
        const auto license_key = body.string_field("license_key");
        const auto message = body.last_user_message("messages", kMostChatMessages);
        const auto kind = body.optional_string_field(std::string(protocol::table_kind_field));
        if (!body.ok())
            return answer_error(response, 400, body.error());
        if (kind && *kind != protocol::pandas_table_kind && *kind != protocol::dask_table_kind)
            return answer_error(response, 400,
                "\"" + std::string(protocol::table_kind_field) + "\" must be \"" +
                    std::string(protocol::pandas_table_kind) + "\" or \"" + std::string(protocol::dask_table_kind) +
                    "\"");
        // An absent kind compares unequal to the dask name, so it falls to pandas.
        const TableKind table = kind == protocol::dask_table_kind ? TableKind::dask : TableKind::pandas;

        const auto account = service.store_.account_for_license(token_hash(*license_key));
        if (!account)
            return answer_error(response, 401, "Unknown license key; sign in again");

        const std::int64_t now = service.clock_.now();
        // The day is worked out once and used for counting and for releasing, so a request that
        // runs past midnight UTC gives its count back to the day it was taken from.
        const std::string day = utc_day(now);
        const std::uint32_t limit = service.daily_limit(account->tier);
        // Checking the limit and adding the request are one store call, so parallel requests
        // cannot all slip under the limit. An empty result means the limit is reached; otherwise
        // it holds the count including this request.
        const auto used = service.store_.count_request(account->id, day, limit);
        if (!used) {
            set_request_counters(response, service.store_.requests_used(account->id, day), limit);
            return answer_error(response, 429,
                "The daily request limit of " + std::to_string(limit) + " is reached; it starts again at midnight UTC");
        }

        AnswerOutcome outcome;
        try {
            outcome = service.answers_.answer(*message, table);
        } catch (...) {
            service.store_.release_request(account->id, day);
            throw;
        }
        if (const auto* failure = std::get_if<AnswerFailure>(&outcome)) {
            // A failure that is returned, not thrown, costs the user nothing either; its own
            // status and message go to the client.
            service.store_.release_request(account->id, day);
            log_line("chat answer failed: " + failure->message);
            return answer_error(response, failure->status, failure->message);
        }
        const ChatAnswer& answer = std::get<ChatAnswer>(outcome);
        std::uint32_t counted = *used;
        // The count is read again after the release, not lowered by one, because other requests of
        // the account may have moved it meanwhile. If this request was number 3, the new count is
        // 2 when nothing else ran.
        if (!answer.counts_against_limit) {
            service.store_.release_request(account->id, day);
            counted = service.store_.requests_used(account->id, day);
        }

        OrderedJson body_out;
        // 24 hex digits are 96 random bits, enough to keep ids distinct without a counter shared
        // between instances.
        body_out["id"] = "chatcmpl-" + random_token().substr(0, 24);
        body_out["object"] = "chat.completion";
        body_out["created"] = now;
        body_out["model"] = service.policy_.model_name;
        body_out["choices"] = OrderedJson::array({OrderedJson{{"index", 0},
            {"message", OrderedJson{{"role", "assistant"}, {"content", answer.content}}}, {"finish_reason", "stop"}}});
        // Pointers let the loop visit the four optional texts without copying them. A text that is
        // not set leaves its key out of the answer instead of sending null.
        for (const auto& [key, value] :
            {std::pair{"title_en", &answer.title_en}, std::pair{"title_zh", &answer.title_zh},
                std::pair{"summary_en", &answer.summary_en}, std::pair{"summary_zh", &answer.summary_zh}}) {
            if (*value)
                body_out[key] = **value;
        }
        set_request_counters(response, counted, limit);
        answer_json(response, 200, body_out);
    }

    static void answer_error(httplib::Response& response, int status, const std::string& message)
    {
        answer_json(response, status, OrderedJson{{"error", message}});
    }

    // Used and expired links give 410, since they existed once; unknown ones give 404.
    static int status_for(LinkState state)
    {
        switch (state) {
        case LinkState::usable:
            return 200;
        case LinkState::used:
        case LinkState::expired:
            return 410;
        case LinkState::unknown:
            return 404;
        }
        return 404;
    }

    static LinkPage page_for(LinkState state)
    {
        switch (state) {
        case LinkState::usable:
            return LinkPage::confirm;
        case LinkState::used:
            return LinkPage::used;
        case LinkState::expired:
            return LinkPage::expired;
        case LinkState::unknown:
            return LinkPage::unknown;
        }
        // Reached only by a value outside the enumerators, which is treated as an unknown link.
        return LinkPage::unknown;
    }

    static void answer_page(httplib::Response& response, int status, LinkPage page, const std::string& token)
    {
        response.status = status;
        // The token is in the address: it must not leak through a Referer, a cache or a frame.
        response.set_header("Referrer-Policy", "no-referrer");
        response.set_header("Cache-Control", "no-store");
        response.set_header("X-Frame-Options", "DENY");
        // Nothing may load except inline styles, scripts included, and forms may post only to this
        // service's own address, which the confirm step needs.
        response.set_header("Content-Security-Policy",
            "default-src 'none'; style-src 'unsafe-inline'; "
            "form-action 'self'; frame-ancestors 'none'; base-uri 'none'");
        response.set_content(link_page_html(page, token), "text/html; charset=utf-8");
    }
};

// Keeps references to everything but the policy, so the store, clock, delivery and answer source
// must outlive the service.
Service::Service(ServicePolicy policy, Store& store, Clock& clock, LinkDelivery& delivery, AnswerSource& answers)
    : policy_(std::move(policy)), store_(store), clock_(clock), delivery_(delivery), answers_(answers)
{
}

// Does nothing until the server has created its socket, which the callback set in install records.
// Calling listen again on a socket that already listens just changes its backlog.
void Service::widen_listen_backlog()
{
    if (listening_socket_ >= 0)
        ::listen(listening_socket_, SOMAXCONN);
}

void Service::set_public_url(std::string url)
{
    while (url.ends_with('/'))
        url.pop_back();
    public_url_ = std::move(url);
}

// Falls back from the tier to the new account tier and then to 0. With the default policy an
// unlisted tier gets 50.
std::uint32_t Service::daily_limit(const std::string& tier) const
{
    if (const auto found = policy_.daily_limits.find(tier); found != policy_.daily_limits.end())
        return found->second;
    const auto fallback = policy_.daily_limits.find(policy_.new_account_tier);
    return fallback == policy_.daily_limits.end() ? 0 : fallback->second;
}

// Call this before the server binds, because the socket options apply when the socket is created.
// The handlers capture `this`, so the service must live as long as the server runs.
void Service::install(httplib::Server& server)
{
    server.set_payload_max_length(kLargestRequestBody);
    // Headers and body go out in separate writes; without this, Nagle's algorithm holds the body
    // until the client's delayed ACK, some 40 ms per answer on a kept-alive connection.
    server.set_tcp_nodelay(true);
    // The library's default adds SO_REUSEPORT, with which a second service on the same port would
    // silently share the connections (and split the accounts between two databases).
    server.set_socket_options([this](int socket) {
        int yes = 1;
        // Lets a restarted service bind its port at once while old connections still linger in
        // TIME_WAIT.
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        listening_socket_ = socket;
    });

    // Wraps a route so that a wrong content type is answered with 415 before the body is parsed.
    // The inner lambda copies the function pointer, as it outlives this call.
    auto json_route = [this](void (*route)(Service&, const httplib::Request&, httplib::Response&)) {
        return [this, route](const httplib::Request& request, httplib::Response& response) {
            if (!is_json_content_type(request.get_header_value("Content-Type")))
                return Routes::answer_error(response, 415, reason_for(415));
            route(*this, request, response);
        };
    };
    server.Post(std::string(protocol::request_link_path), json_route(&Routes::request_link));
    server.Post(std::string(protocol::poll_status_path), json_route(&Routes::poll_status));
    server.Post(std::string(protocol::chat_path), json_route(&Routes::chat));
    server.Get("/auth/link", [this](const httplib::Request& request, httplib::Response& response) {
        Routes::link_page(*this, request, response);
    });
    server.Post("/auth/link", [this](const httplib::Request& request, httplib::Response& response) {
        Routes::confirm_link(*this, request, response);
    });
    // Answers without touching the store, so it shows that the server responds, not that the
    // database does.
    server.Get("/health", [](const httplib::Request&, httplib::Response& response) {
        answer_json(response, 200, OrderedJson{{"status", "ok"}});
    });

    // A known path asked with another method: 405 with the methods it takes.
    const std::pair<std::string_view, std::string_view> allowed[] = {
        {protocol::request_link_path, "POST"},
        {protocol::poll_status_path, "POST"},
        {protocol::chat_path, "POST"},
        {"/auth/link", "GET, POST"},
        {"/health", "GET"},
    };
    for (const auto& [known_path, methods] : allowed) {
        const std::string path(known_path);
        // Owns a copy of the method list, because the handler is kept by the server after this
        // loop ends.
        auto refuse = [methods = std::string(methods)](const httplib::Request&, httplib::Response& response) {
            response.set_header("Allow", methods);
            Routes::answer_error(response, 405, reason_for(405));
        };
        const std::string taken(methods);
        // Only methods missing from the list get a refusal, so the real routes stay in charge. For
        // "GET, POST" neither of these two is added; for "POST" just the GET refusal is.
        if (taken.find("GET") == std::string::npos)
            server.Get(path, refuse);
        if (taken.find("POST") == std::string::npos)
            server.Post(path, refuse);
        server.Put(path, refuse);
        server.Patch(path, refuse);
        server.Delete(path, refuse);
        server.Options(path, refuse);
    }

    server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
        // Runs for error answers, including those the routes wrote themselves; a body that is
        // already there is kept. It fills in cases such as an unknown path or an oversized body.
        if (response.body.empty())
            answer_json(response, response.status, OrderedJson{{"error", reason_for(response.status)}});
    });
    server.set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr error) {
        try {
            // Rethrowing is the way to get at the exception behind the pointer. Its text is
            // logged, and the client sees only a general message.
            std::rethrow_exception(std::move(error));
        } catch (const std::exception& failure) {
            log_line(std::string("request failed: ") + failure.what());
        } catch (...) {
            log_line("request failed");
        }
        answer_json(response, 500, OrderedJson{{"error", "internal error"}});
    });
}

} // namespace vellora::service

#pragma once

#include "chat_answer.h"
#include "clock.h"
#include "link_delivery.h"
#include "store.h"

#include <cstdint>
#include <map>
#include <string>

namespace httplib {
class Server;
}

namespace vellora::service {

// The rules the service applies; the defaults are the documented ones.
struct ServicePolicy {
    // Requests a day per account tier. A tier without an entry gets the limit of `new_account_tier`.
    std::map<std::string, std::uint32_t> daily_limits{{"starter", 50}, {"pro", 500}};
    std::string new_account_tier = "starter";
    // Sign-in links asked for in the last hour, per address and per poll id, past which the
    // service answers 429.
    int link_requests_per_email_per_hour = 5;
    int link_requests_per_poll_id_per_hour = 3;
    std::int64_t link_lifetime_seconds = std::int64_t{15} * 60;
    // How long a verified sign-in waits for the program to collect its session.
    std::int64_t session_pickup_seconds = std::int64_t{15} * 60;
    // The name reported as `model` in chat answers.
    std::string model_name = "vellora-offline";
};

// Request bodies larger than this are refused with 413.
inline constexpr std::size_t kLargestRequestBody = std::size_t{64} * 1024;

// The HTTP face of the service: sign-in (request a link, the link's confirm page, poll) and chat.
// Each route validates its request in one place and answers JSON errors {"error": "..."}.
class Service {
public:
    Service(ServicePolicy policy, Store& store, Clock& clock, LinkDelivery& delivery, AnswerSource& answers);

    // Installs the routes, the body limit and the JSON error answers on `server`.
    void install(httplib::Server& server);
    // The library listens with a backlog of 5, so a burst of new connections waits a second for a
    // SYN to be sent again; call after binding to let the system's largest queue take them.
    void widen_listen_backlog();
    // Where links point: the address the service is reached at ("http://127.0.0.1:47600").
    void set_public_url(std::string url);

    std::uint32_t daily_limit(const std::string& tier) const;

private:
    struct Routes;

    ServicePolicy policy_;
    Store& store_;
    Clock& clock_;
    LinkDelivery& delivery_;
    AnswerSource& answers_;
    std::string public_url_;
    int listening_socket_ = -1;
};

} // namespace vellora::service

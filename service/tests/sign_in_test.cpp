#include "service_harness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>

namespace vellora::service::testing {
namespace {

using nlohmann::json;

json body_of(const httplib::Result& result) { return json::parse(result->body); }

json poll(const ServiceHarness& service, const std::string& poll_id)
{
    auto result = service.post_json("/auth/poll-status", json{{"poll_id", poll_id}}.dump());
    EXPECT_EQ(result->status, 200);
    return body_of(result);
}

httplib::Result request_link(const ServiceHarness& service, const std::string& email, const std::string& poll_id)
{
    return service.post_json("/auth/request-link", json{{"email", email}, {"poll_id", poll_id}}.dump());
}

std::string token_of(const std::string& link_path) { return link_path.substr(link_path.find("token=") + 6); }

httplib::Result confirm(const ServiceHarness& service, const std::string& token)
{
    return service.client().Post("/auth/link", "token=" + token, "application/x-www-form-urlencoded");
}

std::string file_bytes(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

TEST(SignIn, WholeJourneyFromLinkRequestToOneTimeSession)
{
    ServiceHarness service;
    auto asked = request_link(service, "  Ada@Example.COM ", "poll_123456789");
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->status, 200);
    EXPECT_EQ(asked->body, R"({"message":"Sent"})");

    const std::string link = service.last_link_for("ada@example.com");
    ASSERT_TRUE(link.starts_with("http://127.0.0.1:" + std::to_string(service.port()) + "/auth/link?token="))
        << service.printed();
    const std::string token = token_of(link);
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(poll(service, "poll_123456789"), json({{"status", "pending"}}));

    auto page = service.client().Get(service.link_path_for("ada@example.com"));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("Confirm sign-in"), std::string::npos);
    EXPECT_EQ(page->get_header_value("Referrer-Policy"), "no-referrer");
    EXPECT_EQ(poll(service, "poll_123456789"), json({{"status", "pending"}}));

    auto confirmed = confirm(service, token);
    ASSERT_TRUE(confirmed);
    EXPECT_EQ(confirmed->status, 200);
    EXPECT_NE(confirmed->body.find("Signed in — return to Vellora"), std::string::npos);

    auto verified = service.post_json("/auth/poll-status", R"({"poll_id":"poll_123456789"})");
    ASSERT_EQ(verified->status, 200);
    const json answer = json::parse(verified->body);
    EXPECT_EQ(answer["status"], "verified");
    const json& session = answer["session"];
    EXPECT_EQ(session["email"], "ada@example.com");
    EXPECT_EQ(session["tier"], "starter");
    EXPECT_EQ(session["pool_remaining"], 50);
    EXPECT_EQ(session["daily_requests_used"], 0);
    EXPECT_EQ(session["daily_requests_limit"], 50);
    const std::string license_key = session["license_key"];
    EXPECT_EQ(license_key.size(), 64u);
    EXPECT_NE(license_key, token);
    // The keys come in the record's declaration order.
    EXPECT_LT(verified->body.find("\"email\""), verified->body.find("\"license_key\""));
    EXPECT_LT(verified->body.find("\"license_key\""), verified->body.find("\"tier\""));
    EXPECT_LT(verified->body.find("\"tier\""), verified->body.find("\"pool_remaining\""));
    EXPECT_LT(verified->body.find("\"pool_remaining\""), verified->body.find("\"daily_requests_used\""));
    EXPECT_LT(verified->body.find("\"daily_requests_used\""), verified->body.find("\"daily_requests_limit\""));

    EXPECT_EQ(poll(service, "poll_123456789"), json({{"status", "expired"}}));

    // The session works for chat, and neither secret is in the database file in the clear.
    auto chat = service.post_json("/chat",
        json{{"license_key", license_key}, {"messages", {{{"role", "user"}, {"content", "count the rows"}}}}}.dump());
    EXPECT_EQ(chat->status, 200);
    const std::string stored =
        file_bytes(service.database_file()) + file_bytes(service.database_file().string() + "-wal");
    EXPECT_EQ(stored.find(token), std::string::npos);
    EXPECT_EQ(stored.find(license_key), std::string::npos);
    EXPECT_EQ(service.store().journal_mode(), "wal");
}

TEST(SignIn, OpeningTheLinkWithoutConfirmingVerifiesNothing)
{
    ServiceHarness service;
    ASSERT_EQ(request_link(service, "scanner@example.com", "poll_1")->status, 200);
    for (int i = 0; i < 3; ++i) {
        auto page = service.client().Get(service.link_path_for("scanner@example.com"));
        EXPECT_EQ(page->status, 200);
        EXPECT_EQ(service.client().Head(service.link_path_for("scanner@example.com"))->status, 200);
    }
    EXPECT_EQ(poll(service, "poll_1"), json({{"status", "pending"}}));
}

TEST(SignIn, LinksExpireAfterFifteenMinutes)
{
    ServiceHarness service;
    ASSERT_EQ(request_link(service, "late@example.com", "poll_7")->status, 200);
    ASSERT_EQ(request_link(service, "early@example.com", "poll_8")->status, 200);
    const std::string late_path = service.link_path_for("late@example.com");
    const std::string early_token = token_of(service.link_path_for("early@example.com"));

    service.clock().advance(15 * 60 - 1);
    EXPECT_EQ(confirm(service, early_token)->status, 200);
    EXPECT_EQ(poll(service, "poll_7"), json({{"status", "pending"}}));

    service.clock().advance(1);
    auto page = service.client().Get(late_path);
    EXPECT_EQ(page->status, 410);
    EXPECT_NE(page->body.find("This sign-in link has expired"), std::string::npos);
    auto confirmed = confirm(service, token_of(late_path));
    EXPECT_EQ(confirmed->status, 410);
    EXPECT_EQ(poll(service, "poll_7"), json({{"status", "expired"}}));
    // A link confirmed in time is still collected just after its own expiry.
    EXPECT_EQ(poll(service, "poll_8")["status"], "verified");
}

TEST(SignIn, AVerifiedSessionNotCollectedInTimeExpires)
{
    ServiceHarness service;
    ASSERT_EQ(request_link(service, "slow@example.com", "poll_9")->status, 200);
    ASSERT_EQ(confirm(service, token_of(service.link_path_for("slow@example.com")))->status, 200);
    service.clock().advance(15 * 60);
    EXPECT_EQ(poll(service, "poll_9"), json({{"status", "expired"}}));
}

TEST(SignIn, AUsedLinkCannotBeReplayed)
{
    ServiceHarness service;
    ASSERT_EQ(request_link(service, "once@example.com", "poll_11")->status, 200);
    const std::string path = service.link_path_for("once@example.com");
    ASSERT_EQ(confirm(service, token_of(path))->status, 200);

    auto again = confirm(service, token_of(path));
    EXPECT_EQ(again->status, 410);
    EXPECT_NE(again->body.find("already been used"), std::string::npos);
    EXPECT_EQ(poll(service, "poll_11")["status"], "verified");
    EXPECT_EQ(confirm(service, token_of(path))->status, 410);
    EXPECT_EQ(service.client().Get(path)->status, 410);
    EXPECT_EQ(poll(service, "poll_11"), json({{"status", "expired"}}));
}

TEST(SignIn, UnknownPollIdsAndTokensAreExpiredOrUnknown)
{
    ServiceHarness service;
    EXPECT_EQ(poll(service, "poll_999"), json({{"status", "expired"}}));

    const std::string made_up(64, 'a');
    for (const std::string& token : {made_up, std::string("not-a-token"), std::string()}) {
        auto page = service.client().Get("/auth/link?token=" + token);
        EXPECT_EQ(page->status, 404) << token;
        EXPECT_NE(page->body.find("not valid"), std::string::npos);
        EXPECT_EQ(confirm(service, token)->status, 404) << token;
    }
}

TEST(SignIn, LinkRequestsAreLimitedPerAddressAndPerPollId)
{
    ServiceHarness service;
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(
            request_link(service, i % 2 ? "busy@example.com" : "BUSY@example.com", "poll_" + std::to_string(100 + i))
                ->status,
            200);
    auto refused = request_link(service, "busy@example.com", "poll_200");
    EXPECT_EQ(refused->status, 429);
    EXPECT_TRUE(json::parse(refused->body)["error"].is_string());
    EXPECT_EQ(request_link(service, "other@example.com", "poll_201")->status, 200);

    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(request_link(service, "p" + std::to_string(i) + "@example.com", "poll_300")->status, 200);
    EXPECT_EQ(request_link(service, "p9@example.com", "poll_300")->status, 429);

    service.clock().advance(3601);
    EXPECT_EQ(request_link(service, "busy@example.com", "poll_202")->status, 200);
}

TEST(SignIn, ASecondSignInOfTheSameAddressKeepsTheAccountAndItsCount)
{
    ServiceHarness service;
    const std::string first = service.sign_in("twice@example.com", "poll_1");
    auto chat = service.post_json("/chat",
        json{{"license_key", first}, {"messages", {{{"role", "user"}, {"content", "count the rows"}}}}}.dump());
    ASSERT_EQ(chat->status, 200);
    ASSERT_EQ(request_link(service, "twice@example.com", "poll_2")->status, 200);
    ASSERT_EQ(confirm(service, token_of(service.link_path_for("twice@example.com")))->status, 200);
    const json session = poll(service, "poll_2")["session"];
    EXPECT_NE(session["license_key"], first);
    EXPECT_EQ(session["daily_requests_used"], 1);
    EXPECT_EQ(session["pool_remaining"], 49);
}

} // namespace
} // namespace vellora::service::testing

/*
 * Drives the chat route over HTTP and checks the status, the usage headers and the JSON body.
 * Signing in yields the license key that chat_body puts into each request. The tests that sign in
 * use different addresses, so none spends another's daily count. The tier test alone skips HTTP
 * and asks a Service object directly.
 */
#include "service_harness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>
#include <vector>

namespace vellora::service::testing {
namespace {

using nlohmann::json;

// The innermost braces build one message object and the pair around them makes an array of it.
// With one pair fewer, nlohmann would turn "messages" into an object, which the route answers with
// 400.
std::string chat_body(const std::string& license_key, const std::string& message)
{
    return json{{"license_key", license_key}, {"messages", {{{"role", "user"}, {"content", message}}}}}.dump();
}

TEST(Chat, AnUnknownOrMissingLicenseKeyIsRefused)
{
    ServiceHarness service;
    auto unknown = service.post_json("/chat", chat_body(std::string(64, 'f'), "count the rows"));
    EXPECT_EQ(unknown->status, 401);
    EXPECT_TRUE(json::parse(unknown->body)["error"].is_string());
    EXPECT_FALSE(unknown->has_header("x-daily-requests-used"));
    EXPECT_EQ(service.post_json("/chat", chat_body("", "count the rows"))->status, 401);
    // An empty key is a well-formed value that matches no account, hence 401 above; a body without
    // the field is malformed, hence 400.
    EXPECT_EQ(service.post_json("/chat", R"({"messages":[{"role":"user","content":"hi"}]})")->status, 400);
}

TEST(Chat, AnswersInTheChatCompletionShapeWithTitlesAndCounters)
{
    ServiceHarness service;
    const std::string key = service.sign_in("chat@example.com");
    auto answer = service.post_json("/chat", chat_body(key, "drop the empty rows"));
    ASSERT_EQ(answer->status, 200);
    EXPECT_EQ(answer->get_header_value("x-daily-requests-used"), "1");
    EXPECT_EQ(answer->get_header_value("x-daily-requests-limit"), "50");
    const json body = json::parse(answer->body);
    const std::string content = body["choices"][0]["message"]["content"];
    EXPECT_EQ(body["choices"][0]["message"]["role"], "assistant");
    EXPECT_EQ(body["object"], "chat.completion");
    const auto open = content.find("```python\n");
    ASSERT_NE(open, std::string::npos) << content;
    // The opening fence is 9 characters long, so searching from open + 9 skips it and finds the
    // closing one.
    EXPECT_NE(content.find("```", open + 9), std::string::npos);
    // Starting one character further on keeps the first fence from matching itself; a hit would be
    // a second Python block.
    EXPECT_EQ(content.find("```python", open + 1), std::string::npos) << "one block only";
    EXPECT_EQ(body["title_en"], "Drop empty rows");
    EXPECT_EQ(body["title_zh"], "删除空行");
    EXPECT_TRUE(body["summary_en"].is_string());
    EXPECT_TRUE(body["summary_zh"].is_string());
}

TEST(Chat, TheLastUserMessageOfSeveralIsAnswered)
{
    ServiceHarness service;
    const std::string key = service.sign_in("many@example.com");
    const json request{{"license_key", key},
        {"messages",
            {{{"role", "user"}, {"content", "count the rows"}}, {{"role", "assistant"}, {"content", "..."}},
                {{"role", "user"}, {"content", "remove duplicate rows"}}}}};
    auto answer = service.post_json("/chat", request.dump());
    ASSERT_EQ(answer->status, 200);
    EXPECT_EQ(json::parse(answer->body)["title_en"], "Drop duplicate rows");
}

TEST(Chat, TheDailyLimitEndsInTooManyRequestsAndStartsAgainTheNextDay)
{
    ServicePolicy policy;
    policy.daily_limits["starter"] = 3;
    ServiceHarness service(policy);
    // 23:00 UTC, so the next day is an hour away.
    service.clock().advance(23 * 3600 - service.clock().now() % 86400);
    const std::string key = service.sign_in("limited@example.com");
    for (int used = 1; used <= 3; ++used) {
        auto answer = service.post_json("/chat", chat_body(key, "count the rows"));
        ASSERT_EQ(answer->status, 200);
        EXPECT_EQ(answer->get_header_value("x-daily-requests-used"), std::to_string(used));
        EXPECT_EQ(answer->get_header_value("x-daily-requests-limit"), "3");
    }
    // The fourth request meets a count of 3, which is no longer below the limit. Asking once more
    // shows that a refusal does not reopen the day.
    auto refused = service.post_json("/chat", chat_body(key, "count the rows"));
    EXPECT_EQ(refused->status, 429);
    EXPECT_TRUE(json::parse(refused->body)["error"].is_string());
    EXPECT_EQ(service.post_json("/chat", chat_body(key, "count the rows"))->status, 429);

    // 23:00 plus 3600 s lands exactly on 00:00 UTC, the first second of the new date, so the count
    // starts again at 1.
    service.clock().advance(3600);
    auto next_day = service.post_json("/chat", chat_body(key, "count the rows"));
    ASSERT_EQ(next_day->status, 200);
    EXPECT_EQ(next_day->get_header_value("x-daily-requests-used"), "1");
}

TEST(Chat, ATierWithoutItsOwnLimitGetsTheStarterLimit)
{
    ServicePolicy policy;
    // Assigning the whole map drops any default entries, so "enterprise" has no limit of its own
    // and must fall back to the starter's 7.
    policy.daily_limits = {{"starter", 7}, {"pro", 900}};
    ServiceHarness service(policy);
    std::ostringstream printed;
    PrintedLinkDelivery delivery(printed);
    OfflineAssistant assistant;
    Service rules(policy, service.store(), service.clock(), delivery, assistant);
    EXPECT_EQ(rules.daily_limit("pro"), 900u);
    EXPECT_EQ(rules.daily_limit("starter"), 7u);
    EXPECT_EQ(rules.daily_limit("enterprise"), 7u);
}

TEST(Chat, ConcurrentRequestsNeverCountPastTheLimit)
{
    ServicePolicy policy;
    policy.daily_limits["starter"] = 40;
    ServiceHarness service(policy);
    const std::string key = service.sign_in("crowd@example.com");
    std::atomic<int> accepted = 0;
    // Takes every outcome other than a 200, a missing answer included, so the two counters add up
    // to 8 * 10 = 80.
    std::atomic<int> refused = 0;
    std::vector<std::thread> clients;
    for (int i = 0; i < 8; ++i) {
        clients.emplace_back([&] {
            auto client = service.client();
            for (int j = 0; j < 10; ++j) {
                auto answer = client.Post("/chat", chat_body(key, "count the rows"), "application/json");
                (answer && answer->status == 200 ? accepted : refused)++;
            }
        });
    }
    for (auto& client : clients)
        client.join();
    // 80 requests compete for 40 places: more accepted would mean that two requests took the same
    // place, fewer that a place was lost.
    EXPECT_EQ(accepted, 40);
    EXPECT_EQ(refused, 40);
}

} // namespace
} // namespace vellora::service::testing

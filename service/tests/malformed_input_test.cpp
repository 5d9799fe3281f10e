/*
 * Sends the service requests that are wrong in one way each and checks that it answers them with
 * the right status and a JSON error instead of failing. The first test runs a table against a
 * single service, then makes a valid chat with the same key to show that the service still works
 * and that no refusal was counted. The second test pins down the wording of the errors.
 */
#include "service_harness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vellora::service::testing {
namespace {

using nlohmann::json;

// One row of the table. The body and content type are sent only for POST and PUT; for GET and
// DELETE they stay empty. `what` labels a failure.
struct BadRequest {
    const char* what;
    std::string method;
    std::string path;
    std::string content_type;
    std::string body;
    int status;
};

TEST(MalformedInput, EveryBadRequestGetsAClearJsonErrorAndTheServiceLivesOn)
{
    ServiceHarness service;
    // The key is a real one, so the chat rows that carry it fail for the fault they name and not
    // with a 401 for an unknown key.
    const std::string key = service.sign_in("valid@example.com");
    const std::string json_type = "application/json";
    // Sizes matter here: the nested brackets come to 60,000 bytes, below the 65,536 of 64 KiB, so
    // they reach the JSON check and get 400, while 70,000 letters exceed it and get 413. The
    // invalid UTF-8 row leaves the raw string so that \xff and \xfe become real bytes; inside the
    // raw strings \r and \n stay JSON escapes. A known path with the wrong method gives 405, an
    // unknown path 404.
    const std::vector<BadRequest> cases = {
        {"not JSON", "POST", "/chat", json_type, "{license_key:", 400},
        {"trailing garbage", "POST", "/auth/poll-status", json_type, R"({"poll_id":"poll_1"} x)", 400},
        {"an array", "POST", "/chat", json_type, "[1,2]", 400},
        {"a bare string", "POST", "/auth/request-link", json_type, R"("hello")", 400},
        {"empty body", "POST", "/auth/poll-status", json_type, "", 400},
        {"license key a number", "POST", "/chat", json_type, R"({"license_key":5,"messages":[]})", 400},
        {"messages missing", "POST", "/chat", json_type, R"({"license_key":")" + key + R"("})", 400},
        {"messages an object", "POST", "/chat", json_type, R"({"license_key":")" + key + R"(","messages":{}})", 400},
        {"messages empty", "POST", "/chat", json_type, R"({"license_key":")" + key + R"(","messages":[]})", 400},
        {"message without content", "POST", "/chat", json_type,
            R"({"license_key":")" + key + R"(","messages":[{"role":"user"}]})", 400},
        {"content a number", "POST", "/chat", json_type,
            R"({"license_key":")" + key + R"(","messages":[{"role":"user","content":3}]})", 400},
        {"no user message", "POST", "/chat", json_type,
            R"({"license_key":")" + key + R"(","messages":[{"role":"system","content":"x"}]})", 400},
        {"blank message", "POST", "/chat", json_type,
            R"({"license_key":")" + key + R"(","messages":[{"role":"user","content":" \n "}]})", 400},
        {"invalid UTF-8", "POST", "/chat", json_type,
            R"({"license_key":")" + key + "\",\"messages\":[{\"role\":\"user\",\"content\":\"\xff\xfe\"}]}", 400},
        {"email missing", "POST", "/auth/request-link", json_type, R"({"poll_id":"poll_1"})", 400},
        {"email a list", "POST", "/auth/request-link", json_type, R"({"email":["a@b.c"],"poll_id":"poll_1"})", 400},
        {"email without domain", "POST", "/auth/request-link", json_type, R"({"email":"ada@","poll_id":"poll_1"})", 400},
        {"email with a line break", "POST", "/auth/request-link", json_type,
            R"({"email":"ada@example.com\r\nBcc: x@y.z","poll_id":"poll_1"})", 400},
        {"email without a dot", "POST", "/auth/request-link", json_type,
            R"({"email":"ada@localhost","poll_id":"poll_1"})", 400},
        {"two at signs", "POST", "/auth/request-link", json_type, R"({"email":"a@b@example.com","poll_id":"poll_1"})",
            400},
        {"poll id of letters", "POST", "/auth/request-link", json_type,
            R"({"email":"a@example.com","poll_id":"poll_abc"})", 400},
        {"poll id without prefix", "POST", "/auth/poll-status", json_type, R"({"poll_id":"12345"})", 400},
        {"poll id far too long", "POST", "/auth/poll-status", json_type,
            R"({"poll_id":"poll_)" + std::string(41, '1') + R"("})", 400},
        {"poll id a number", "POST", "/auth/poll-status", json_type, R"({"poll_id":12345})", 400},
        {"deep nesting", "POST", "/chat", json_type, std::string(30000, '[') + std::string(30000, ']'), 400},
        {"text body", "POST", "/chat", "text/plain", R"({"license_key":"x","messages":[]})", 415},
        {"form body", "POST", "/auth/request-link", "application/x-www-form-urlencoded", "email=a@b.c", 415},
        {"body over 64 KiB", "POST", "/chat", json_type,
            R"({"license_key":")" + key + R"(","messages":[{"role":"user","content":")" + std::string(70000, 'a') +
                R"("}]})",
            413},
        {"unknown route", "POST", "/v1/chat/completions", json_type, "{}", 404},
        {"unknown GET route", "GET", "/admin", "", "", 404},
        {"GET of chat", "GET", "/chat", "", "", 405},
        {"PUT of poll", "PUT", "/auth/poll-status", json_type, "{}", 405},
        {"DELETE of link", "DELETE", "/auth/link", "", "", 405},
    };
    for (const auto& bad : cases) {
        // A new client for each row, so a connection closed after one refusal cannot disturb the
        // next row.
        auto client = service.client();
        httplib::Result result = bad.method == "GET" ? client.Get(bad.path)
            : bad.method == "PUT"                    ? client.Put(bad.path, bad.body, bad.content_type)
            : bad.method == "DELETE"
            ? client.Delete(bad.path)
            : client.Post(bad.path, bad.body, bad.content_type);
        // Without an answer there is no response to read, so the test must end here before the
        // result is dereferenced.
        ASSERT_TRUE(result) << bad.what << ": " << httplib::to_string(result.error());
        EXPECT_EQ(result->status, bad.status) << bad.what << ": " << result->body;
        // With exceptions turned off, a body that is not JSON parses to a discarded value;
        // is_object() is then false and the row fails with its label instead of throwing.
        const json body = json::parse(result->body, nullptr, false);
        // The order matters: on a const json, operator[] needs a key that exists, so contains()
        // has to be asked first.
        EXPECT_TRUE(body.is_object() && body.contains("error") && body["error"].is_string())
            << bad.what << ": " << result->body;
        EXPECT_EQ(result->get_header_value("Content-Type"), "application/json") << bad.what;
        // HTTP requires a 405 to list the methods the path does support in its Allow header.
        if (bad.status == 405) {
            EXPECT_FALSE(result->get_header_value("Allow").empty()) << bad.what;
        }
    }
    // Nothing was counted for the refused chats, and the service still answers.
    auto after = service.post_json(
        "/chat", json{{"license_key", key}, {"messages", {{{"role", "user"}, {"content", "count the rows"}}}}}.dump());
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
    // One refused chat counted by mistake would make this "2".
    EXPECT_EQ(after->get_header_value("x-daily-requests-used"), "1");
}

TEST(MalformedInput, ErrorsNameTheFieldAtFault)
{
    ServiceHarness service;
    // Posts a body to the link route and returns its error text; get throws, and so fails the
    // test, if "error" is not a string.
    const auto answer = [&](const std::string& body) {
        return json::parse(service.post_json("/auth/request-link", body)->body)["error"].get<std::string>();
    };
    // The poll id is valid in these three, leaving "email" as the only fault: first absent, then
    // of the wrong type, then a string that is no address.
    EXPECT_EQ(answer(R"({"poll_id":"poll_1"})"), "\"email\" is missing");
    EXPECT_EQ(answer(R"({"email":1,"poll_id":"poll_1"})"), "\"email\" must be a string");
    EXPECT_EQ(answer(R"({"email":"x","poll_id":"poll_1"})"), "\"email\" is not a valid e-mail address");
    // Only the start is compared, as details of the parse failure follow the colon.
    EXPECT_TRUE(answer("{").starts_with("the body is not valid JSON: "));
}

} // namespace
} // namespace vellora::service::testing

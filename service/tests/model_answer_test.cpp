/*
 * Checks how /chat behaves when its answers come from a configured AI model, with a fake model
 * server running in the same process. In the tests that go over HTTP, a request reaches the
 * service harness, which asks a ModelAnswerSource, which in turn calls the fake endpoint on its
 * own loopback port. The test thread switches the endpoint's behaviour between requests while the
 * handler runs on server threads, so what they share is atomic or behind a mutex. The remaining
 * tests call ModelAnswerSource directly, for an address that cannot be reached and for splitting
 * labelled text into titles, summaries and content.
 */
#include "model_answer_source.h"
#include "service_harness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <mutex>

namespace vellora::service::testing {
namespace {

using nlohmann::json;

// A small OpenAI-compatible chat-completions endpoint on loopback that remembers what it got.
class FakeModelEndpoint {
public:
    // What the handler does with the next request. fail, huge and endless lead to a 502 from the
    // service, and stall to a 504 when the model timeout is shorter than the stall.
    enum class Behaviour { answer, fail, stall, huge, endless };

    FakeModelEndpoint()
    {
        server_.Post("/v1/chat/completions", [this](const httplib::Request& request, httplib::Response& response) {
            {
                // Recorded before the behaviour is looked at, so requests that end in a failure
                // are remembered too. The inner block frees the mutex before a stall or a long
                // response, which would otherwise block authorizations() and bodies().
                std::lock_guard lock(mutex_);
                authorizations_.push_back(request.get_header_value("Authorization"));
                bodies_.push_back(json::parse(request.body));
            }
            switch (behaviour_.load()) {
            case Behaviour::fail:
                response.status = 500;
                response.set_content(R"({"error":{"message":"overloaded"}})", "application/json");
                return;
            case Behaviour::huge:
                // Well-formed, but far longer than any answer: 5 MiB of padding inside the JSON.
                response.set_content(
                    R"({"choices":[{"message":{"content":"x"}}],"pad":")" + std::string(5 * 1024 * 1024, 'x') + "\"}",
                    "application/json");
                return;
            case Behaviour::endless:
                // The provider never calls sink.done(), so this response has no end and announces
                // no length. The reader has to give up by counting what it received; once it
                // closes the connection, write() returns false and the provider stops.
                response.set_chunked_content_provider("application/json", [](std::size_t, httplib::DataSink& sink) {
                    static const std::string chunk(64 * 1024, ' ');
                    return sink.write(chunk.data(), chunk.size());
                });
                return;
            case Behaviour::stall:
                // Longer than the one-second model timeout in the slow-model test. The normal
                // answer still follows, so only the delay can be what makes that request fail.
                std::this_thread::sleep_for(std::chrono::milliseconds(2500));
                [[fallthrough]];
            case Behaviour::answer:
                break;
            }
            // The labels come in different dress on purpose: plain, in Markdown bold, as a list
            // item, and with a full-width colon. The parser has to recognise all four. In
            // "choices", the extra pair of braces makes an array with one object instead of a
            // plain object.
            const json answer{
                {"id", "cmpl-1"},
                {"object", "chat.completion"},
                {"choices",
                    {{{"index", 0},
                        {"message",
                            {{"role", "assistant"},
                                {"content",
                                    "TITLE_EN: Top scores\n**TITLE_ZH:** 最高分\n- SUMMARY_EN: Keeps the rows with a score "
                                    "over 90.\nSUMMARY_ZH：保留分数高于 90 的行。\nThese rows scored best.\n\n```python\n"
                                    "df = df[df[\"score\"] > 90]\n```"}}},
                        {"finish_reason", "stop"}}}},
            };
            response.set_content(answer.dump(), "application/json");
        });
        // The port is bound here, before the thread starts, so settings() can name it as soon as
        // the constructor returns.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Waits until the server loop is up, so neither a first request nor the destructor's
        // stop() can come before it.
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FakeModelEndpoint()
    {
        // stop() makes listen_after_bind() return, which lets join() finish. Both must happen
        // before the members are destroyed, because the thread and the handler use them.
        server_.stop();
        thread_.join();
    }

    // The timeout is the one the model client gets. The long default keeps it out of the way in
    // tests that are not about slowness.
    ModelSettings settings(std::chrono::seconds timeout = std::chrono::seconds(30)) const
    {
        return ModelSettings{"http://127.0.0.1:" + std::to_string(port_) + "/v1/chat/completions", "test-model",
            "sk-test-secret-key", timeout};
    }
    void behave(Behaviour behaviour) { behaviour_ = behaviour; }
    // Returns a copy made under the lock, so a test can look through it while a handler thread
    // appends to the original.
    std::vector<std::string> authorizations()
    {
        std::lock_guard lock(mutex_);
        return authorizations_;
    }
    std::vector<json> bodies()
    {
        std::lock_guard lock(mutex_);
        return bodies_;
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    // Written by the test thread and read by handler threads. A change applies to requests whose
    // handler reaches the switch after it.
    std::atomic<Behaviour> behaviour_ = Behaviour::answer;
    std::mutex mutex_;
    std::vector<std::string> authorizations_;
    std::vector<json> bodies_;
};

// Builds the JSON body of a /chat request with a single user message. The license key travels in
// the body, not in a header.
std::string chat_body(const std::string& license_key, const std::string& message)
{
    return json{{"license_key", license_key}, {"messages", {{{"role", "user"}, {"content", message}}}}}.dump();
}

TEST(ConfiguredModel, AnswersThroughTheModelWithTitlesParsedAndTheKeySentOnlyThere)
{
    // The order of these declarations matters: destruction runs backwards, so the service stops
    // first, then the source it refers to goes, and the endpoint last.
    FakeModelEndpoint model;
    ModelAnswerSource source(model.settings());
    ServicePolicy policy;
    // The fake answer has no "model" field, so the name expected in the reply below has to come
    // from the service's own configuration.
    policy.model_name = "test-model";
    ServiceHarness service(policy, &source);
    const std::string key = service.sign_in("model@example.com");

    auto answer = service.post_json("/chat", chat_body(key, "show the best scores"));
    ASSERT_EQ(answer->status, 200);
    const json body = json::parse(answer->body);
    EXPECT_EQ(body["model"], "test-model");
    EXPECT_EQ(body["title_en"], "Top scores");
    EXPECT_EQ(body["title_zh"], "最高分");
    EXPECT_EQ(body["summary_en"], "Keeps the rows with a score over 90.");
    EXPECT_EQ(body["summary_zh"], "保留分数高于 90 的行。");
    // The four label lines are gone from the content, while the blank line before the code block
    // stays.
    EXPECT_EQ(body["choices"][0]["message"]["content"],
        "These rows scored best.\n\n```python\ndf = df[df[\"score\"] > 90]\n```");
    EXPECT_EQ(answer->get_header_value("x-daily-requests-used"), "1");

    // One chat request makes exactly one model call. The size is asserted first because the next
    // lines index the recorded requests.
    ASSERT_EQ(model.authorizations().size(), 1u);
    EXPECT_EQ(model.authorizations()[0], "Bearer sk-test-secret-key");
    const json sent = model.bodies()[0];
    EXPECT_EQ(sent["model"], "test-model");
    EXPECT_EQ(sent["messages"][0]["role"], "system");
    // The user's text follows the system message unchanged. The parentheses in json(...) also keep
    // the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(sent["messages"][1], json({{"role", "user"}, {"content", "show the best scores"}}));
    // Neither the program's answer nor anything printed carries the model key or the license key.
    EXPECT_EQ(answer->body.find("sk-test-secret-key"), std::string::npos);
    EXPECT_EQ(service.printed().find("sk-test-secret-key"), std::string::npos);
    // This looks the other way: the license key that came in with the /chat body must not be
    // passed on to the model.
    EXPECT_EQ(sent.dump().find(key), std::string::npos);
}

TEST(ConfiguredModel, AFailingModelIsABadGatewayAndCostsNoRequest)
{
    FakeModelEndpoint model;
    ModelAnswerSource source(model.settings());
    ServiceHarness service({}, &source);
    const std::string key = service.sign_in("failing@example.com");

    model.behave(FakeModelEndpoint::Behaviour::fail);
    auto failed = service.post_json("/chat", chat_body(key, "anything"));
    EXPECT_EQ(failed->status, 502);
    // The model's status appears in the message, but its own error text, "overloaded", does not.
    EXPECT_EQ(json::parse(failed->body)["error"], "The AI model answered with status 500");

    model.behave(FakeModelEndpoint::Behaviour::answer);
    auto answered = service.post_json("/chat", chat_body(key, "anything"));
    ASSERT_EQ(answered->status, 200);
    // This is the second request, yet the count is 1. Had the failure been charged, the header
    // would say 2.
    EXPECT_EQ(answered->get_header_value("x-daily-requests-used"), "1");
}

TEST(ConfiguredModel, AnAnswerPastTheSizeLimitIsABadGatewayAndCostsNoRequest)
{
    FakeModelEndpoint model;
    ModelAnswerSource source(model.settings());
    ServiceHarness service({}, &source);
    const std::string key = service.sign_in("huge@example.com");

    // huge is a complete, valid answer of a little over 5 MiB, so only its size can be the reason
    // to refuse it. endless shows that the limit is applied while reading, since there is no end
    // to wait for.
    for (const auto behaviour : {FakeModelEndpoint::Behaviour::huge, FakeModelEndpoint::Behaviour::endless}) {
        model.behave(behaviour);
        auto refused = service.post_json("/chat", chat_body(key, "anything"));
        // The result is empty if the harness client times out after 30 seconds, which is what a
        // service that kept reading the endless answer would cause.
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 502);
        EXPECT_EQ(json::parse(refused->body)["error"], "The AI model's answer was too large");
    }

    model.behave(FakeModelEndpoint::Behaviour::answer);
    auto answered = service.post_json("/chat", chat_body(key, "anything"));
    ASSERT_EQ(answered->status, 200);
    // Two refusals came before this answer, so a count of 1 shows that neither was charged.
    EXPECT_EQ(answered->get_header_value("x-daily-requests-used"), "1");
}

TEST(ConfiguredModel, ASlowModelIsAGatewayTimeout)
{
    FakeModelEndpoint model;
    model.behave(FakeModelEndpoint::Behaviour::stall);
    // One second against a stall of 2.5 seconds: the source gives up first, well within the 30
    // seconds the harness client waits for the 504.
    ModelAnswerSource source(model.settings(std::chrono::seconds(1)));
    ServiceHarness service({}, &source);
    const std::string key = service.sign_in("slow@example.com");
    auto answer = service.post_json("/chat", chat_body(key, "anything"));
    EXPECT_EQ(answer->status, 504);
    EXPECT_EQ(json::parse(answer->body)["error"], "The AI model did not answer in time");
}

TEST(ConfiguredModel, AnUnreachableModelIsABadGateway)
{
    // Relies on nothing listening on port 1 of the loopback address, so connecting fails. No
    // service is involved; the failure is read straight from the source's outcome.
    ModelSettings settings{"http://127.0.0.1:1/v1/chat/completions", "m", "", std::chrono::seconds(5)};
    ModelAnswerSource source(settings);
    const auto outcome = source.answer("hello", TableKind::pandas);
    ASSERT_TRUE(std::holds_alternative<AnswerFailure>(outcome));
    EXPECT_EQ(std::get<AnswerFailure>(outcome).status, 502);
    // Only the start of the message is fixed, which leaves room for details after it.
    EXPECT_TRUE(std::get<AnswerFailure>(outcome).message.starts_with("The AI model could not be reached"));
}

TEST(ConfiguredModel, AnswersWithoutLabelsKeepEverythingAsContent)
{
    const struct {
        std::string text;
        std::string content;
        // An empty optional means that no label was found.
        std::optional<std::string> title_en;
    } cases[] = {
        {"Just text.", "Just text.", std::nullopt},
        {"TITLE_EN: Hi\nBody", "Body", "Hi"},
        // A label inside the code block belongs to the code.
        {"```python\n# TITLE_EN: not a title\ndf = df\n```", "```python\n# TITLE_EN: not a title\ndf = df\n```",
            std::nullopt},
        {"title_en: lower case works\r\nBody\r\n", "Body", "lower case works"},
        {"TITLE_ENGLISH is not a label", "TITLE_ENGLISH is not a label", std::nullopt},
    };
    for (const auto& each : cases) {
        // Trace of the lower-case example: the label line is taken out whole with its "\r\n", and
        // "Body\r\n" loses its line end, which leaves "Body". TITLE_ENGLISH shows that a label's
        // name must match completely, not just by its beginning.
        const ChatAnswer answer = ModelAnswerSource::parsed_answer(each.text);
        EXPECT_EQ(answer.content, each.content) << each.text;
        EXPECT_EQ(answer.title_en, each.title_en) << each.text;
    }
}

TEST(ConfiguredModel, LabelsComeFromEveryLineOutsideTheCodeBlock)
{
    // Trace of the first case: the label between the plain fences is taken out as a title, so
    // those two fence lines end up next to each other in the content, followed by the untouched
    // Python block.
    const struct {
        std::string text;
        std::string content;
        std::optional<std::string> title_en;
        std::optional<std::string> summary_en;
    } cases[] = {
        // Only the Python block is code; a plain block is text like any other.
        {"```\nTITLE_EN: From a plain block\n```\n```python\ndf = df\n```", "```\n```\n```python\ndf = df\n```",
            "From a plain block", std::nullopt},
        // Without a closing fence nothing is run, so nothing is code.
        {"```python\ndf = df\nTITLE_EN: After an open fence", "```python\ndf = df", "After an open fence", std::nullopt},
        // A fence line is kept whole, whatever else it holds.
        {"TITLE_EN: Head ```python\ndf = df\n```\nSUMMARY_EN: Done", "TITLE_EN: Head ```python\ndf = df\n```",
            std::nullopt, "Done"},
        // '\r' goes from the line ends outside the block and stays inside it, fence lines included.
        {"TITLE_EN: Sorted\r\nSorted.\r\n```python\r\ndf = df\r\n```\r\nSUMMARY_EN: Done\r\nBye\r\n",
            "Sorted.\n```python\r\ndf = df\r\n```\r\nBye", "Sorted", "Done"},
    };
    for (const auto& each : cases) {
        const ChatAnswer answer = ModelAnswerSource::parsed_answer(each.text);
        // The text is printed on failure because the loop would not otherwise tell which case went
        // wrong.
        EXPECT_EQ(answer.content, each.content) << each.text;
        EXPECT_EQ(answer.title_en, each.title_en) << each.text;
        EXPECT_EQ(answer.summary_en, each.summary_en) << each.text;
    }
}

} // namespace
} // namespace vellora::service::testing

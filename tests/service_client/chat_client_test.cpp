// The chat client against a real HTTP server on loopback: the request it sends, every failure
// row, the counter headers, the answer's charsets, code extraction and the reply's JSON text.
#include "app_state/shared_state.h"
#include "records/ai_response.h"
#include "service_client/chat_client.h"
#include "support/ai_response_printer.h"
#include "support/loopback_server.h"
#include "support/run_task.h"
#include "support/temporary_folder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace vellora {
namespace {

using testing_support::LoopbackServer;
using testing_support::run_to_completion;

// Runs the chat client against a small HTTP server on loopback and checks both ends of the
// exchange. A test stores the next answer, asks, and then compares the reply, the shared settings
// and, where it matters, the request the server recorded. The server handles requests on its own
// thread, so the stored answer and the recorded request are shared under a mutex. The service
// address comes from an environment variable, which lets a test point the client at other paths,
// ports or hosts between questions.
struct Received {
    std::string method;
    std::string path;
    std::string body;
    httplib::Headers headers;
};

// What the stand-in service answers.
struct Answer {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    // A list of pairs and not a map, so a case can send the same header twice and in a chosen
    // order.
    std::vector<std::pair<std::string, std::string>> headers{};
};

// Builds a service answer around the given text, which dump() quotes and escapes. extra_keys is
// raw JSON placed beside "choices", such as "title_en":"T", without a leading comma.
// completion("ok") gives {"choices":[{"message":{"role":"assistant","content":"ok"}}]}.
std::string completion(const std::string& answer_text, const std::string& extra_keys = "")
{
    std::string body =
        "{\"choices\":[{\"message\":{\"role\":\"assistant\",\"content\":" + nlohmann::json(answer_text).dump() + "}}]";
    if (!extra_keys.empty())
        body += "," + extra_keys;
    return body + "}";
}

// Each test starts signed in, with 2 of 50 daily requests used. Tests about the counters rely on
// these numbers to tell a value that was kept from one taken from a header.
class ChatClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppSettings settings;
        settings.license_key = "vk-4f1c";
        settings.daily_requests_used = 2;
        settings.daily_requests_limit = 50;
        shared_settings().set(settings);
        ::setenv("VELLORA_SERVICE_URL", server.url().c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv("VELLORA_SERVICE_URL");
        // Settings and language are shared by the whole process, so they go back to their defaults
        // for the next test.
        shared_settings().set(AppSettings{});
        current_language().set("en");
    }

    void answer_with(Answer answer)
    {
        // The handler reads next on the server's thread, hence the lock.
        std::lock_guard lock(mutex);
        next = std::move(answer);
    }

    AiResponse ask(std::string message = "drop the empty rows")
    {
        // Blocks until the reply is there, so what the handler recorded and the counters can be
        // checked straight after.
        return run_to_completion(send_chat_request(std::move(message)));
    }

    // Returns a copy made under the lock. It is empty when no request has reached /chat.
    std::optional<Received> received()
    {
        std::lock_guard lock(mutex);
        return last;
    }

    std::mutex mutex;
    Answer next;
    std::optional<Received> last;
    // mutex, next and last are declared above the server, so they exist before its handlers can
    // run and are destroyed after it.
    LoopbackServer server{[this](httplib::Server& s) {
        s.Post("/chat", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex);
            last = Received{request.method, request.path, request.body, request.headers};
            response.status = next.status;
            for (const auto& [name, value] : next.headers)
                response.set_header(name, value);
            response.set_content(next.body, next.content_type);
        });
        // Headers and then a body that stops short: the length promises more than ever comes.
        s.Post("/cut/chat", [](const httplib::Request&, httplib::Response& response) {
            response.set_header("x-daily-requests-used", "9");
            // Promises 100 bytes, writes the 10 bytes of {"choices" on the first call and gives up
            // on the next, so the client has the headers and a broken body.
            response.set_content_provider(
                100, "application/json", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    if (offset == 0)
                        sink.write("{\"choices\"", 10);
                    return offset == 0;
                });
        });
        // A well-formed answer that never ends: chunk after chunk for as long as anyone reads.
        s.Post("/endless/chat", [this](const httplib::Request&, httplib::Response& response) {
            response.set_header("x-daily-requests-used", "9");
            response.set_header("x-daily-requests-limit", "99");
            response.set_chunked_content_provider("application/json", [this](std::size_t, httplib::DataSink& sink) {
                static const std::string chunk = "{\"choices\":" + std::string(64 * 1024 - 12, ' ');
                // write fails once the client has hung up, and returning false then ends the
                // answer. Without that the handler would go on for ever.
                if (!sink.write(chunk.data(), chunk.size()))
                    return false;
                endless_bytes_sent += chunk.size();
                return true;
            });
        });
    }};
    // Added to on the server's thread while the test reads it, hence atomic.
    std::atomic<std::size_t> endless_bytes_sent{0};
};

TEST_F(ChatClient, SendsTheCredentialAndTheMessageExactlyAsTyped)
{
    answer_with({200, completion("ok")});
    ask("  Drop \"empty\" rows\n\tfrom 表 ");

    const auto request = received();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->path, "/chat");
    // The whole body is compared as text. Outer spaces survive, quotes, newline and tab are
    // escaped, 表 is sent as plain UTF-8, and the keys stand in alphabetical order at both levels.
    EXPECT_EQ(request->body,
        "{\"license_key\":\"vk-4f1c\",\"messages\":[{\"content\":\"  Drop \\\"empty\\\" rows\\n\\tfrom 表 \","
        "\"role\":\"user\"}]}");
    EXPECT_EQ(request->headers.find("Content-Type")->second, "application/json");
    // The credential travels in the body only.
    EXPECT_EQ(request->headers.count("Authorization"), 0u);
    EXPECT_EQ(request->headers.count("Cookie"), 0u);
}

TEST_F(ChatClient, NotSignedInSendsNothingAndAsksToLogIn)
{
    // Clears the key alone; the address still points at the running server, so a request sent by
    // mistake would be counted below.
    shared_settings().write()->license_key.clear();
    EXPECT_EQ(ask(), (AiResponse{"error", "Please log in to use AI features."}));
    current_language().set("zh");
    // The wording follows the language at the time of the question.
    EXPECT_EQ(ask(), (AiResponse{"error", "请先登录以使用 AI 功能。"}));
    EXPECT_EQ(server.requests(), 0);
}

TEST_F(ChatClient, AClosedPortIsANetworkError)
{
    const std::string address = "http://127.0.0.1:" + std::to_string(testing_support::closed_loopback_port());
    ::setenv("VELLORA_SERVICE_URL", address.c_str(), 1);
    const AiResponse reply = ask();
    EXPECT_EQ(reply.type, "error");
    // Only the beginning is compared, because the port differs from run to run.
    EXPECT_TRUE(reply.content.starts_with("Network Error: Failed to connect to 127.0.0.1 port")) << reply.content;
    // Compares the reply with one built from its own content, which proves that the five optional
    // fields are unset.
    EXPECT_EQ(reply, (AiResponse{"error", reply.content}));
}

TEST_F(ChatClient, PlainHttpToAnotherHostIsRefusedWithoutAConnection)
{
    // Were the address not refused, libcurl would hand the request to this proxy: our server.
    ::setenv("http_proxy", server.url().c_str(), 1);
    ::setenv("VELLORA_SERVICE_URL", "http://vellora.example.com", 1);
    const AiResponse reply = ask();
    ::unsetenv("http_proxy");

    EXPECT_EQ(reply.type, "error");
    // The message names the full address, with the /chat that the client appends to the configured
    // one.
    EXPECT_TRUE(reply.content.starts_with("Network Error: refusing to contact http://vellora.example.com/chat"))
        << reply.content;
    EXPECT_EQ(server.requests(), 0);
    EXPECT_EQ(shared_settings().peek().daily_requests_used, 2u);
}

TEST_F(ChatClient, AServiceWhoseCertificateIsNotTrustedIsNotSentTheCredential)
{
    testing_support::TemporaryFolder folder;
    const std::string make_certificate =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout " +
        (folder / "key.pem") + " -out " + (folder / "cert.pem") + " 2>/dev/null";
    // Needs the openssl command. Without it the test ends here, before any thread has been
    // started.
    ASSERT_EQ(std::system(make_certificate.c_str()), 0);
    httplib::SSLServer tls((folder / "cert.pem").c_str(), (folder / "key.pem").c_str());
    std::atomic<int> received{0};
    tls.Post("/chat", [&received](const httplib::Request&, httplib::Response& response) {
        ++received;
        response.set_content(completion("hello"), "application/json");
    });
    // Binding comes before the thread starts, so the port is known here and can go into the
    // address.
    const int port = tls.bind_to_any_port("127.0.0.1");
    std::thread serving([&tls] { tls.listen_after_bind(); });
    // The server has to be listening before the question is asked, and before stop() is called on
    // it.
    while (!tls.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    ::setenv("VELLORA_SERVICE_URL", ("https://127.0.0.1:" + std::to_string(port)).c_str(), 1);
    const AiResponse reply = ask();
    // stop() makes listen_after_bind return, which lets join finish. Both come before the checks,
    // since destroying a thread that was not joined ends the program.
    tls.stop();
    serving.join();

    EXPECT_EQ(reply.type, "error");
    EXPECT_TRUE(reply.content.starts_with("Network Error: SSL certificate problem")) << reply.content;
    // The connection fails in the handshake, so no request, and with it no license key, reaches
    // the handler.
    EXPECT_EQ(received, 0);
}

struct StatusCase {
    int status;
    const char* content;
};

// The status alone decides here: the reply is the code and its standard phrase, and nothing from
// the body or the headers is used. 599 has no standard phrase and gets a fixed text in its place.
TEST_F(ChatClient, AStatusOutside2xxIsAServerErrorAndLeavesTheCounters)
{
    const StatusCase cases[] = {
        {503, "Server Error: 503 Service Unavailable"},
        {429, "Server Error: 429 Too Many Requests"},
        {599, "Server Error: 599 <unknown status code>"},
        {404, "Server Error: 404 Not Found"},
        {302, "Server Error: 302 Found"},
    };
    for (const auto& c : cases) {
        // The body would make a full analysis reply and the headers would set 7 and 9, so anything
        // wrongly taken from a failed answer would show.
        answer_with({c.status, completion("```python\nx = 1\n```", "\"title_en\":\"t\""), "application/json",
            {{"x-daily-requests-used", "7"}, {"x-daily-requests-limit", "9"}}});
        EXPECT_EQ(ask(), (AiResponse{"error", c.content})) << c.status;
        EXPECT_EQ(shared_settings().peek().daily_requests_used, 2u) << c.status;
        EXPECT_EQ(shared_settings().peek().daily_requests_limit, 50u) << c.status;
    }
}

TEST_F(ChatClient, ABodyThatStopsShortIsAnEmptyTextReplyAfterTheCountersAreTaken)
{
    ::setenv("VELLORA_SERVICE_URL", server.url("/cut").c_str(), 1);
    // The ten bytes that did arrive are dropped; they do not become the text.
    EXPECT_EQ(ask(), (AiResponse{"text", ""}));
    // The counter header came before the break and still counts.
    EXPECT_EQ(shared_settings().peek().daily_requests_used, 9u);
}

TEST_F(ChatClient, AnAnswerPastTheSizeLimitIsANetworkErrorAndLeavesTheCounters)
{
    // 4 MiB is 4194304 bytes; that size is accepted and one byte more is refused.
    constexpr std::size_t limit = 4 * 1024 * 1024;
    // Pads an answer to exactly the given size with spaces before its closing brace, where JSON
    // allows them, so it stays readable and size is the one thing under test. The size must not be
    // below that of the bare answer, or the unsigned subtraction would wrap.
    const auto padded = [](std::size_t size) {
        std::string body = completion("big");
        body.insert(body.size() - 1, std::string(size - body.size(), ' '));
        return body;
    };
    const auto counted = [](std::string body) {
        return Answer{200, std::move(body), "application/json",
            {{"x-daily-requests-used", "7"}, {"x-daily-requests-limit", "9"}}};
    };

    answer_with(counted(padded(limit + 1)));
    const AiResponse refused = ask();
    EXPECT_EQ(refused.type, "error");
    EXPECT_EQ(refused.content, "Network Error: the answer is larger than 4 MiB");
    EXPECT_EQ(shared_settings().peek().daily_requests_used, 2u);
    EXPECT_EQ(shared_settings().peek().daily_requests_limit, 50u);

    // An answer that says no length and never ends is cut off at the limit, not read to the end.
    ::setenv("VELLORA_SERVICE_URL", server.url("/endless").c_str(), 1);
    // The same reply as for the oversized answer of known length.
    EXPECT_EQ(ask(), refused);
    // The server may count more than the client accepted, since data also sits in buffers on the
    // way. Eight times the limit, 32 MiB, leaves room for that and still shows that reading
    // stopped.
    EXPECT_LT(endless_bytes_sent.load(), 8 * limit);
    EXPECT_EQ(shared_settings().peek().daily_requests_used, 2u);
    ::setenv("VELLORA_SERVICE_URL", server.url().c_str(), 1);

    // Right at the limit the answer is still read.
    answer_with(counted(padded(limit)));
    EXPECT_EQ(ask(), (AiResponse{"text", "big"}));
    // The same headers are taken once the size is allowed, so above it was the size that kept them
    // out.
    EXPECT_EQ(shared_settings().peek().daily_requests_used, 7u);
}

struct BodyCase {
    const char* name;
    std::string body;
    AiResponse reply;
};

// Covers what happens when the body is not the expected answer. Where no answer text can be found
// the whole body becomes the content, while titles and summaries are still taken from a JSON
// object.
TEST_F(ChatClient, TheBodyBecomesTheReply)
{
    const std::string no_choices = R"({"error":{"message":"model overloaded"},"title_en":"T"})";
    const std::string choices_empty = R"({"choices":[],"summary_en":"S"})";
    const std::string content_not_text = R"({"choices":[{"message":{"content":5}}]})";
    // In a raw literal \n is a backslash and an n. The code found in the body therefore keeps
    // these two characters at both ends, as they are not white space to trim.
    const std::string message_not_object = R"({"choices":[{"message":"```python\nx = 1\n```"}]})";
    // The outer value is an array, so neither the choices nor the title inside it are looked at.
    const std::string array_body = R"([{"choices":[{"message":{"content":"hi"}}]},{"title_en":"T"}])";
    // A title or summary that is a number, null or an array counts as absent, without spoiling the
    // others.
    const std::string titles =
        completion("Sorted.", R"("title_en":7,"title_zh":"排序","summary_en":null,"summary_zh":["s"])");
    // 128 levels of nesting in all (the outer object is the first) are still an answer; 129 are not.
    const auto nested = [](int arrays) {
        // The outer object adds one level: nested(127) is 128 deep and is read as an answer,
        // nested(128) is 129 deep and comes back whole as text.
        return "{\"deep\":" + std::string(arrays, '[') + std::string(arrays, ']') +
            R"(,"choices":[{"message":{"content":"deep"}}]})";
    };
    const BodyCase cases[] = {
        {"not_json", "Internal trouble, try later", {"text", "Internal trouble, try later"}},
        {"trailing_text", completion("a") + " x", {"text", completion("a") + " x"}},
        {"empty", "", {"text", ""}},
        {"no_choices", no_choices, {"text", no_choices, std::nullopt, "T"}},
        {"choices_empty", choices_empty, {"text", choices_empty, std::nullopt, std::nullopt, std::nullopt, "S"}},
        {"content_not_text", content_not_text, {"text", content_not_text}},
        // Without a usable answer text the whole body is searched for code.
        {"message_not_object", message_not_object, {"analysis", message_not_object, "\\nx = 1\\n"}},
        {"array_body", array_body, {"text", array_body}},
        {"title_not_text", titles, {"text", "Sorted.", std::nullopt, std::nullopt, "排序"}},
        {"nesting_128", nested(127), {"text", "deep"}},
        {"nesting_129", nested(128), {"text", nested(128)}},
    };
    for (const auto& c : cases) {
        answer_with({200, c.body});
        EXPECT_EQ(ask(), c.reply) << c.name;
    }
}

struct CodeCase {
    const char* name;
    std::string answer;
    // std::nullopt means that no block was found, while an empty string is a block with nothing in
    // it.
    std::optional<std::string> code;
};

TEST_F(ChatClient, CodeIsTheFirstPythonBlockTrimmed)
{
    // The opening fence is matched exactly, in lower case, and the code starts right after it,
    // which is why python3 leaves a 3 in front. A block without a closing fence is no block.
    // Trimming also removes Unicode white space such as U+3000, U+00A0 and U+2028.
    const CodeCase cases[] = {
        {"between_sentences", "Here you go:\n```python\n  df = df.dropna(how='all')\n\n```\nThat drops them.",
            "df = df.dropna(how='all')"},
        {"empty_block", "```python```", ""},
        {"capital_p", "```Python\ndf = df.head()\n```", std::nullopt},
        {"no_closing_fence", "Try:\n```python\ndf = df.head()", std::nullopt},
        {"python3", "```python3\nprint(1)\n```", "3\nprint(1)"},
        {"two_blocks", "```python\na = 1\n```\nthen\n```python\nb = 2\n```", "a = 1"},
        {"unicode_white_space", "```python\u3000\n\u00a0df = df.T\u2028\r\n```", "df = df.T"},
        {"plain_fence_first", "```\nnot this\n```\n```python\nthis\n```", "this"},
        {"no_fence", "Your table has 3 empty rows.", std::nullopt},
    };
    for (const auto& c : cases) {
        answer_with({200, completion(c.answer, R"("title_en":"T","summary_zh":"摘要")")});
        // The type depends on whether a block was found and not on its text, so the empty block
        // still makes an analysis. The content keeps the full answer, fences included.
        const AiResponse expected{
            c.code ? "analysis" : "text", c.answer, c.code, "T", std::nullopt, std::nullopt, "摘要"};
        EXPECT_EQ(ask(), expected) << c.name;
    }
}

TEST_F(ChatClient, TheReplyCarriesEveryField)
{
    answer_with(
        {200, completion("Done:\n```python\ndf = df.dropna()\n```", R"("title_en":"Clean","summary_zh":"清理")")});
    EXPECT_EQ(run_to_completion(send_chat_request("clean")),
        (AiResponse{"analysis", "Done:\n```python\ndf = df.dropna()\n```", "df = df.dropna()", "Clean", std::nullopt,
            std::nullopt, "清理"}));
}

struct CharsetCase {
    const char* name;
    // The bytes as they go over the wire, in the charset of the case; answer holds the same text
    // in UTF-8.
    std::string body;
    std::string content_type;
    std::string answer;
};

TEST_F(ChatClient, TheBodyIsReadInItsDeclaredCharset)
{
    // The JSON is put together by hand here because completion() goes through dump(), which throws
    // on text that is not UTF-8.
    const std::string prefix = R"({"choices":[{"message":{"content":")";
    const std::string suffix = R"("}}]})";
    // Without a declared charset the body is read as UTF-8, and a leading byte order mark is
    // dropped. The stray FF becomes U+FFFD, the bytes EF BF BD. The literals are split before the
    // b because it would otherwise be read as part of the hex escape.
    const CharsetCase cases[] = {
        // 中文 and € in GB18030, é and ü in Latin-1.
        {"gb18030", prefix + "\xD6\xD0\xCE\xC4 \xA2\xE3" + suffix, "application/json; charset=GB18030", "中文 €"},
        {"latin1", prefix + "caf\xE9 \xFC" + suffix, "application/json; charset=ISO-8859-1", "café ü"},
        {"utf8_bom", "\xEF\xBB\xBF" + prefix + "中文" + suffix, "application/json", "中文"},
        {"utf8_default", prefix + "中文" + suffix, "application/json", "中文"},
        {"malformed",
            prefix +
                "a\xFF"
                "b" +
                suffix,
            "application/json",
            "a\xEF\xBF\xBD"
            "b"},
    };
    for (const auto& c : cases) {
        answer_with({200, c.body, c.content_type});
        EXPECT_EQ(ask(), (AiResponse{"text", c.answer})) << c.name;
    }
}

struct CounterCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    // 32 bits wide, so 4294967295 is the largest count that fits.
    std::uint32_t used;
    std::uint32_t limit;
};

TEST_F(ChatClient, CounterHeadersFollowTheNumberRules)
{
    // Each case starts from used 2 and limit 50.
    const CounterCase cases[] = {
        {"plain", {{"x-daily-requests-used", "7"}, {"x-daily-requests-limit", "100"}}, 7, 100},
        {"plus_sign", {{"x-daily-requests-used", "+7"}, {"x-daily-requests-limit", "+0"}}, 7, 0},
        {"names_in_any_case", {{"X-Daily-Requests-Used", "3"}, {"X-DAILY-REQUESTS-LIMIT", "4"}}, 3, 4},
        {"first_value_counts", {{"x-daily-requests-used", "3"}, {"x-daily-requests-used", "8"}}, 3, 50},
        {"trailing_space", {{"x-daily-requests-used", "7 "}, {"x-daily-requests-limit", "7 "}}, 2, 50},
        {"negative", {{"x-daily-requests-used", "-7"}, {"x-daily-requests-limit", "-0"}}, 2, 50},
        {"letters", {{"x-daily-requests-used", "seven"}, {"x-daily-requests-limit", "7a"}}, 2, 50},
        {"only_plus", {{"x-daily-requests-used", "+"}, {"x-daily-requests-limit", "++7"}}, 2, 50},
        {"byte_above_126", {{"x-daily-requests-used", "7\xC3\xA9"}, {"x-daily-requests-limit", "\x80"}}, 0, 5},
        {"largest", {{"x-daily-requests-used", "4294967295"}, {"x-daily-requests-limit", "0004294967295"}}, 4294967295u,
            4294967295u},
        {"too_large", {{"x-daily-requests-used", "4294967296"}, {"x-daily-requests-limit", "99999999999"}}, 2, 50},
        {"missing", {}, 2, 50},
        {"only_limit", {{"x-daily-requests-limit", "10"}}, 2, 10},
    };
    for (const auto& c : cases) {
        // Settings carry over from one question to the next, so the counters are put back for each
        // case. update changes these two fields and leaves the license key, without which nothing
        // would be sent.
        shared_settings().update([](AppSettings& settings) {
            settings.daily_requests_used = 2;
            settings.daily_requests_limit = 50;
        });
        answer_with({200, completion("ok"), "application/json", c.headers});
        EXPECT_EQ(ask(), (AiResponse{"text", "ok"})) << c.name;
        EXPECT_EQ(shared_settings().peek().daily_requests_used, c.used) << c.name;
        EXPECT_EQ(shared_settings().peek().daily_requests_limit, c.limit) << c.name;
    }
}

TEST_F(ChatClient, CountersAreTakenEvenWhenTheBodyIsNotJson)
{
    answer_with({200, "not json", "text/plain", {{"x-daily-requests-used", "4"}, {"x-daily-requests-limit", "6"}}});
    EXPECT_EQ(ask(), (AiResponse{"text", "not json"}));
    EXPECT_EQ(shared_settings().peek().daily_requests_used, 4u);
    EXPECT_EQ(shared_settings().peek().daily_requests_limit, 6u);
    // Taking the counters must leave the rest of the settings as they were, or the user would be
    // signed out by an answer.
    EXPECT_EQ(shared_settings().peek().license_key, "vk-4f1c");
}

} // namespace
} // namespace vellora

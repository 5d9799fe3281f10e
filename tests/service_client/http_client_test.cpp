/*
 * Checks which service addresses may be used, how a JSON post reports its result, the reason
 * phrases and the decoding of answer bodies. Two of the post tests reach a handler written in the
 * test itself, over a loopback socket; the other two must fail without any answer. A post comes
 * back as an HttpOutcome, and the tests look at network_error before they read the response. The
 * address and decoding rules are tables, where a failing row is named by its URL or its name.
 */
#include "service_client/http_client.h"
#include "service_client/service_address.h"
#include "support/loopback_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace vellora {
namespace {

constexpr HttpTimeLimits kTestLimits{std::chrono::seconds(5), std::chrono::seconds(10)};

using testing_support::LoopbackServer;

struct AddressCase {
    const char* url;
    bool accepted;
};

TEST(ServiceAddress, OnlyHttpsOrLoopbackHttpMayReceiveTheCredential)
{
    const AddressCase cases[] = {
        {"https://vellora.example.com", true},
        {"https://10.0.0.5:8443/base", true},
        {"HTTP://127.0.0.1:47600", true},
        {"http://127.255.0.9", true},
        {"http://[::1]:47600", true},
        {"http://localhost:8080/", true},
        {"http://user@localhost", true},
        {"http://vellora.example.com", false},
        {"http://192.168.1.10:47600", false},
        {"http://127.0.0.1.example.com", false},
        {"http://localhost@evil.example.com", false},
        {"http://[::2]", false},
        {"ftp://127.0.0.1", false},
        {"127.0.0.1:47600", false},
        {"", false},
    };
    // The function returns a reason for refusing, so an empty optional means the address is
    // accepted.
    for (const auto& [url, accepted] : cases)
        EXPECT_EQ(!refusal_for_service_address(url).has_value(), accepted) << url;
}

TEST(ServiceAddress, ComesFromTheEnvironmentWithoutTrailingSlashes)
{
    ::setenv("VELLORA_SERVICE_URL", "https://vellora.example.com/api//", 1);
    EXPECT_EQ(service_base_url(), "https://vellora.example.com/api");
    ::setenv("VELLORA_SERVICE_URL", "", 1);
    // A variable that is set but empty counts as absent and gives the default.
    EXPECT_EQ(service_base_url(), kDefaultServiceUrl);
    ::unsetenv("VELLORA_SERVICE_URL");
    EXPECT_EQ(service_base_url(), kDefaultServiceUrl);
}

TEST(PostJson, SendsTheBodyAsJsonAndReadsTheWholeAnswer)
{
    // The handler fills these through references, so they are declared before the server: locals
    // are destroyed in reverse order, and the server goes first.
    std::string received_body;
    std::string received_type;
    LoopbackServer server([&](httplib::Server& s) {
        s.Post("/echo", [&](const httplib::Request& request, httplib::Response& response) {
            received_body = request.body;
            received_type = request.get_header_value("Content-Type");
            response.status = 201;
            response.set_header("X-Counter", "7");
            response.set_header("x-counter", "8");
            response.set_header("X-Padded", "7 \t");
            response.set_content("{\"ok\":true}", "application/json");
        });
    });

    // The inner spaces and the UTF-8 bytes would show any trimming or re-encoding on the way,
    // since the body is compared byte for byte.
    const std::string body = "{\"message\":\"  d\xC3\xA9j\xC3\xA0 vu  \"}";
    const HttpOutcome outcome = post_json(server.url("/echo"), body, kTestLimits);

    // The streamed message is evaluated only when the assertion fails, so the optional is not
    // dereferenced while it is empty.
    ASSERT_FALSE(outcome.network_error) << *outcome.network_error;
    EXPECT_EQ(received_body, body);
    EXPECT_EQ(received_type, "application/json");
    EXPECT_EQ(outcome.response.status, 201);
    EXPECT_EQ(outcome.response.body, "{\"ok\":true}");
    EXPECT_FALSE(outcome.response.body_error);
    ASSERT_NE(outcome.response.header("x-COUNTER"), nullptr);
    // The header was sent twice under two spellings, first 7 and then 8. The lookup ignores case
    // and gives the first value.
    EXPECT_EQ(*outcome.response.header("x-COUNTER"), "7");
    EXPECT_EQ(outcome.response.header("x-missing"), nullptr);
    // Trailing spaces are part of what the server sent; a reader decides what they mean.
    ASSERT_NE(outcome.response.header("x-padded"), nullptr);
    EXPECT_EQ(*outcome.response.header("x-padded"), "7 \t");
}

TEST(PostJson, AnErrorStatusIsAnAnswerNotANetworkError)
{
    LoopbackServer server([](httplib::Server& s) {
        s.Post("/busy", [](const httplib::Request&, httplib::Response& response) {
            response.status = 503;
            response.set_content("try later", "text/plain");
        });
    });
    const HttpOutcome outcome = post_json(server.url("/busy"), "{}", kTestLimits);
    // A 503 completes the HTTP exchange, so status and body must arrive as they would for a
    // success.
    ASSERT_FALSE(outcome.network_error);
    EXPECT_EQ(outcome.response.status, 503);
    EXPECT_EQ(outcome.response.body, "try later");
}

TEST(PostJson, AClosedPortIsANetworkErrorInLibcurlsWords)
{
    // A port that was free a moment ago and has nothing listening on it.
    const int socket_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed port makes bind pick a free one, which getsockname then reads back. The socket
    // never listens and is closed before the post.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(socket_fd, reinterpret_cast<sockaddr*>(&address), &length);
    const int port = ntohs(address.sin_port);
    ::close(socket_fd);
    const HttpOutcome outcome = post_json("http://127.0.0.1:" + std::to_string(port) + "/chat", "{}", kTestLimits);
    ASSERT_TRUE(outcome.network_error);
    // Only the address is looked for, so the test does not hang on the rest of the message.
    EXPECT_NE(outcome.network_error->find("127.0.0.1"), std::string::npos) << *outcome.network_error;
}

TEST(PostJson, APlainHttpAddressElsewhereIsRefusedBeforeAnyConnection)
{
    // The address does not resolve, so a connection attempt would report a name error instead.
    const HttpOutcome outcome = post_json("http://vellora.invalid/chat", "{}", kTestLimits);
    ASSERT_TRUE(outcome.network_error);
    EXPECT_NE(outcome.network_error->find("refusing to contact http://vellora.invalid/chat"), std::string::npos)
        << *outcome.network_error;
}

TEST(ReasonPhrase, StandardPhrasesAndTheUnknownCode)
{
    EXPECT_EQ(reason_phrase(429), "Too Many Requests");
    EXPECT_EQ(reason_phrase(503), "Service Unavailable");
    EXPECT_EQ(reason_phrase(404), "Not Found");
    EXPECT_EQ(reason_phrase(599), "<unknown status code>");
    EXPECT_EQ(reason_phrase(0), "<unknown status code>");
}

struct DecodeCase {
    const char* name;
    // A std::string, not a C string, because the UTF-16 row contains zero bytes and needs its
    // explicit length of 6.
    std::string bytes;
    std::string content_type;
    std::string text;
};

TEST(DecodeBodyText, FollowsTheDeclaredCharsetAndTheByteOrderMark)
{
    // A byte order mark wins over the header and is dropped: read as latin1, C3 A9 would become
    // two characters instead of one é. Bytes that do not decode turn into U+FFFD, which is EF BF
    // BD, and the text around them is kept. The literals with \xFF before b are split because b is
    // a hex digit and would be taken into the escape.
    const DecodeCase cases[] = {
        {"utf8_by_default", "caf\xC3\xA9", "application/json", "caf\xC3\xA9"},
        {"gb18030", "\xD6\xD0\xCE\xC4", "application/json; charset=GB18030", "\xE4\xB8\xAD\xE6\x96\x87"},
        {"latin1_quoted", "caf\xE9", "text/plain; Charset=\"ISO-8859-1\"", "caf\xC3\xA9"},
        {"utf8_bom_dropped", "\xEF\xBB\xBF{}", "application/json", "{}"},
        {"bom_beats_header", "\xEF\xBB\xBF\xC3\xA9", "text/plain; charset=latin1", "\xC3\xA9"},
        {"utf16le_bom", std::string("\xFF\xFE{\0}\0", 6), "", "{}"},
        {"malformed_utf8",
            "a\xFF"
            "b",
            "",
            "a\xEF\xBF\xBD"
            "b"},
        {"malformed_gb18030", "\xD6", "text/plain; charset=gb18030", "\xEF\xBF\xBD"},
        {"unknown_charset_reads_as_utf8", "caf\xC3\xA9", "text/plain; charset=no-such-set", "caf\xC3\xA9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode_body_text(c.bytes, c.content_type), c.text) << c.name;
}

} // namespace
} // namespace vellora

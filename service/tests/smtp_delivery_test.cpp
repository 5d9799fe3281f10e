#include "service_harness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

namespace vellora::service::testing {
namespace {

using nlohmann::json;

// A plain SMTP server on loopback that takes one message per connection and remembers the
// dialogue; `refuse_recipients` makes it answer RCPT with 550.
class FakeSmtpServer {
public:
    explicit FakeSmtpServer(bool refuse_recipients) : refuse_recipients_(refuse_recipients)
    {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 4);
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve_one(); });
    }
    ~FakeSmtpServer()
    {
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        thread_.join();
    }

    int port() const { return port_; }
    std::string dialogue()
    {
        std::lock_guard lock(mutex_);
        return dialogue_;
    }

private:
    void serve_one()
    {
        const int connection = accept(listener_, nullptr, nullptr);
        if (connection < 0)
            return;
        auto say = [&](const std::string& line) { send(connection, line.data(), line.size(), MSG_NOSIGNAL); };
        say("220 test.local ESMTP\r\n");
        std::string pending;
        bool in_data = false;
        char buffer[4096];
        while (true) {
            const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            pending.append(buffer, static_cast<std::size_t>(got));
            {
                std::lock_guard lock(mutex_);
                dialogue_.append(buffer, static_cast<std::size_t>(got));
            }
            if (in_data) {
                if (pending.find("\r\n.\r\n") == std::string::npos)
                    continue;
                in_data = false;
                pending.clear();
                say("250 queued\r\n");
                continue;
            }
            std::size_t end;
            while ((end = pending.find("\r\n")) != std::string::npos) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 2);
                if (line.starts_with("EHLO") || line.starts_with("HELO"))
                    say("250-test.local\r\n250 OK\r\n");
                else if (line.starts_with("RCPT"))
                    say(refuse_recipients_ ? "550 no such mailbox\r\n" : "250 OK\r\n");
                else if (line.starts_with("DATA")) {
                    say("354 go on\r\n");
                    in_data = true;
                    break;
                } else if (line.starts_with("QUIT")) {
                    say("221 bye\r\n");
                    close(connection);
                    return;
                } else
                    say("250 OK\r\n");
            }
        }
        close(connection);
    }

    bool refuse_recipients_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::string dialogue_;
};

TEST(SmtpDelivery, TheLinkGoesOutByMailToTheAddressThatAskedForIt)
{
    FakeSmtpServer smtp(false);
    SmtpLinkDelivery delivery({"smtp://127.0.0.1:" + std::to_string(smtp.port()), "noreply@vellora.test", "", ""});
    const std::string link = "http://127.0.0.1:1/auth/link?token=" + std::string(64, 'b');
    EXPECT_EQ(delivery.deliver("ada@example.com", link), std::nullopt);
    const std::string dialogue = smtp.dialogue();
    EXPECT_NE(dialogue.find("MAIL FROM:<noreply@vellora.test>"), std::string::npos) << dialogue;
    EXPECT_NE(dialogue.find("RCPT TO:<ada@example.com>"), std::string::npos) << dialogue;
    EXPECT_NE(dialogue.find("To: ada@example.com\r\n"), std::string::npos) << dialogue;
    EXPECT_NE(dialogue.find("Subject: Your Vellora sign-in link\r\n"), std::string::npos) << dialogue;
    EXPECT_NE(dialogue.find(link), std::string::npos) << dialogue;
}

TEST(SmtpDelivery, ARefusedMailIsABadGatewayAndNothingIsPrinted)
{
    FakeSmtpServer smtp(true);
    SmtpLinkDelivery delivery({"smtp://127.0.0.1:" + std::to_string(smtp.port()), "noreply@vellora.test", "", ""});
    const auto failure = delivery.deliver("nobody@example.com", "http://x/auth/link?token=1");
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->starts_with("the sign-in e-mail could not be sent: ")) << *failure;
}

TEST(SmtpDelivery, TheServiceMailsTheLinkOrSaysItCouldNot)
{
    FakeSmtpServer accepting(false);
    SmtpLinkDelivery mail({"smtp://127.0.0.1:" + std::to_string(accepting.port()), "noreply@vellora.test", "", ""});
    ServiceHarness service({}, nullptr, &mail);
    const json request{{"email", "mailed@example.com"}, {"poll_id", "poll_5"}};
    auto sent = service.post_json("/auth/request-link", request.dump());
    EXPECT_EQ(sent->status, 200);
    EXPECT_EQ(service.printed(), "");
    EXPECT_NE(accepting.dialogue().find("http://127.0.0.1:" + std::to_string(service.port()) + "/auth/link?token="),
        std::string::npos);

    FakeSmtpServer refusing(true);
    SmtpLinkDelivery refused_mail(
        {"smtp://127.0.0.1:" + std::to_string(refusing.port()), "noreply@vellora.test", "", ""});
    ServiceHarness failing({}, nullptr, &refused_mail);
    auto failed = failing.post_json("/auth/request-link", request.dump());
    EXPECT_EQ(failed->status, 502);
    EXPECT_EQ(json::parse(failed->body)["error"], "The sign-in link could not be sent");
}

TEST(SmtpDelivery, OnlyThisMachineMaySpeakPlainSmtp)
{
    EXPECT_TRUE(is_loopback_smtp_url("smtp://127.0.0.1:25"));
    EXPECT_TRUE(is_loopback_smtp_url("smtp://localhost"));
    EXPECT_TRUE(is_loopback_smtp_url("smtp://[::1]:25"));
    EXPECT_FALSE(is_loopback_smtp_url("smtp://mail.example.com:587"));
    EXPECT_FALSE(is_loopback_smtp_url("smtp://127.0.0.1.evil.example:25"));
    EXPECT_FALSE(is_loopback_smtp_url("smtp://localhost.evil.example"));
}

} // namespace
} // namespace vellora::service::testing

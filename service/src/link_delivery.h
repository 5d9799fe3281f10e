#pragma once

#include <iosfwd>
#include <mutex>
#include <optional>
#include <string>

namespace vellora::service {

// Gets a sign-in link to the person who asked for it.
class LinkDelivery {
public:
    virtual ~LinkDelivery() = default;
    // Answers a description of the failure, or nothing when the link is on its way.
    virtual std::optional<std::string> deliver(const std::string& email, const std::string& link) = 0;
};

// The local default: one line "Sign-in link for <email>: <link>" on the given stream (standard
// output), flushed at once so the person at the terminal (or a test reading it) sees it.
class PrintedLinkDelivery final : public LinkDelivery {
public:
    explicit PrintedLinkDelivery(std::ostream& out) : out_(out) {}
    std::optional<std::string> deliver(const std::string& email, const std::string& link) override;

private:
    std::mutex mutex_;
    std::ostream& out_;
};

struct SmtpSettings {
    // smtps://host:465 or smtp://host:587 (upgraded with STARTTLS, which is required unless the
    // host is this machine).
    std::string url;
    std::string from;
    std::string user;
    std::string password;
};

// True when the SMTP URL names this machine (localhost, 127.x.y.z, [::1]).
bool is_loopback_smtp_url(const std::string& url);

// Sends the link in a short e-mail through libcurl's SMTP, TLS required and certificates verified.
class SmtpLinkDelivery final : public LinkDelivery {
public:
    explicit SmtpLinkDelivery(SmtpSettings settings) : settings_(std::move(settings)) {}
    std::optional<std::string> deliver(const std::string& email, const std::string& link) override;

    // The message as sent (headers and body), for the given time stamp.
    static std::string message_text(
        const std::string& from, const std::string& to, const std::string& link, const std::string& date);

private:
    SmtpSettings settings_;
};

} // namespace vellora::service

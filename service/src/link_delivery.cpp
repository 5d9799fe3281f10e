/*
 * Delivers a sign-in link either as a line on a stream or as an e-mail that libcurl sends over
 * SMTP. Both ways answer nothing on success and a readable failure text otherwise. For an e-mail
 * the whole message is built first, and libcurl then pulls it in pieces through a read callback.
 * The host in the configured URL decides whether an unencrypted connection is tolerated.
 */
#include "link_delivery.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <cstring>
#include <ctime>
#include <ostream>

namespace vellora::service {

std::optional<std::string> PrintedLinkDelivery::deliver(const std::string& email, const std::string& link)
{
    // Held over both the write and the check, so lines of concurrent deliveries do not mix and the
    // state tested below belongs to this write.
    std::lock_guard lock(mutex_);
    out_ << "Sign-in link for " << email << ": " << link << std::endl;
    // A stream's failure state stays set until it is cleared, so after one failed write the later
    // deliveries report failure too.
    if (!out_)
        return "the link could not be written";
    return std::nullopt;
}

std::string SmtpLinkDelivery::message_text(
    const std::string& from, const std::string& to, const std::string& link, const std::string& date)
{
    // The lone "\r\n" after Content-Type is the blank line that ends the headers; a header added
    // below it would become body text.
    return "Date: " + date + "\r\n" + "From: " + from + "\r\n" + "To: " + to + "\r\n" +
        "Subject: Your Vellora sign-in link\r\n" + "MIME-Version: 1.0\r\n" +
        "Content-Type: text/plain; charset=utf-8\r\n" + "\r\n" +
        "Open this link to sign in to Vellora, then press \"Confirm sign-in\":\r\n\r\n" + link + "\r\n\r\n" +
        "The link works once and expires in 15 minutes. If you did not ask to sign in, ignore this e-mail.\r\n";
}

namespace {

struct Upload {
    std::string text;
    // Bytes already handed over. It never passes text.size(), so the subtraction in read_upload
    // cannot wrap.
    std::size_t sent = 0;
};

std::size_t read_upload(char* buffer, std::size_t size, std::size_t count, void* user)
{
    auto* upload = static_cast<Upload*>(user);
    const std::size_t room = size * count;
    const std::size_t left = upload->text.size() - upload->sent;
    // With 700 bytes to send and room for 512, the calls hand over 512, then 188, then 0; the 0
    // tells libcurl that the message is complete.
    const std::size_t now = left < room ? left : room;
    std::memcpy(buffer, upload->text.data() + upload->sent, now);
    upload->sent += now;
    return now;
}

std::string rfc5322_date()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[64];
    // The offset is fixed text because gmtime_r has already broken the time down in UTC.
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S +0000", &utc);
    return text;
}

} // namespace

bool is_loopback_smtp_url(const std::string& url)
{
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos)
        return false;
    std::string host = url.substr(scheme_end + 3);
    host = host.substr(0, host.find_first_of("/?#"));
    if (const auto at = host.rfind('@'); at != std::string::npos)
        host = host.substr(at + 1);
    // An IPv6 literal holds colons itself, so it is handled before the cut at ':'. For "[::1]:25"
    // the ']' is at index 4, which gives the 3 characters "::1".
    if (host.starts_with('[')) {
        in6_addr v6{};
        const std::string literal = host.substr(1, host.find(']') - 1);
        return inet_pton(AF_INET6, literal.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
    }
    host = host.substr(0, host.find(':'));
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    return host == "localhost";
}

std::optional<std::string> SmtpLinkDelivery::deliver(const std::string& email, const std::string& link)
{
    CURL* curl = curl_easy_init();
    if (!curl)
        return "the mail client could not start";
    // libcurl keeps only the address given as CURLOPT_READDATA, so this must live until
    // curl_easy_perform returns.
    Upload upload{message_text(settings_.from, email, link, rfc5322_date())};
    curl_slist* recipients = curl_slist_append(nullptr, ("<" + email + ">").c_str());
    const std::string sender = "<" + settings_.from + ">";
    curl_easy_setopt(curl, CURLOPT_URL, settings_.url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // A relay on this machine (a local MTA) may speak plain SMTP; anything further needs TLS.
    curl_easy_setopt(curl, CURLOPT_USE_SSL,
        static_cast<long>(is_loopback_smtp_url(settings_.url) ? CURLUSESSL_TRY : CURLUSESSL_ALL));
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, sender.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, read_upload);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    if (!settings_.user.empty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, settings_.user.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, settings_.password.c_str());
    }
    const CURLcode result = curl_easy_perform(curl);
    // The handle refers to this list without copying it, so it is freed only after the transfer.
    curl_slist_free_all(recipients);
    curl_easy_cleanup(curl);
    if (result != CURLE_OK)
        return std::string("the sign-in e-mail could not be sent: ") + curl_easy_strerror(result);
    return std::nullopt;
}

} // namespace vellora::service

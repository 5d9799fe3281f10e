/*
 * Performs one blocking JSON POST through libcurl and offers the steps that make its answer
 * readable. While the transfer runs, the header and body callbacks fill a Transfer that lives on
 * the stack of post_json. Afterwards the flags in it, the curl result and the status together
 * decide between a network error, a full response and a response whose body failed. The body stays
 * raw bytes until a caller passes it to decode_body_text with the Content-Type value.
 */
#include "service_client/http_client.h"

#include "framework/utf8.h"
#include "service_client/service_address.h"

#include <curl/curl.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

namespace vellora {

namespace {

// The sizes are compared first, since std::equal reads as many characters of `b` as `a` has. Only
// A-Z is folded, so the locale plays no part.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// The result is a view into `text`, which must outlive it; text made only of spaces gives an empty
// view.
std::string_view trimmed(std::string_view text, std::string_view spaces = " \t\r\n")
{
    const auto first = text.find_first_not_of(spaces);
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(spaces);
    return text.substr(first, last - first + 1);
}

// What one transfer collects; the callbacks run on the calling thread, inside curl_easy_perform.
struct Transfer {
    HttpResponse response;
    // Set by the blank line that ends a header block and cleared by the next status line, so an
    // interim answer does not count as the final one.
    bool final_headers_complete = false;
    // A callback can stop libcurl only with a short count, which looks like any write error; this
    // flag keeps the real reason for post_json.
    bool too_large = false;
};

// A Content-Length value past the size limit; unreadable values are left to libcurl.
bool announces_too_much(std::string_view value)
{
    value = trimmed(value);
    if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    if (value.size() > 19) // past what 64 bits hold, so far past the limit
        return true;
    // Nineteen digits reach at most 9999999999999999999, below the 64-bit maximum of
    // 18446744073709551615, so the sum cannot wrap in a 64-bit size_t.
    std::size_t length = 0;
    for (const char digit : value)
        length = length * 10 + static_cast<std::size_t>(digit - '0');
    // The limit itself is allowed: 4194304 passes and 4194305 is too much.
    return length > kMaxAnswerBytes;
}

// libcurl calls this once for each complete header line, the status line and the closing blank
// line included. Any return value other than size * count makes it abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new status line: an interim answer (100 Continue) or the answer after it. Only the
        // last one's fields count.
        transfer.response.headers.clear();
        transfer.final_headers_complete = false;
    } else if (trimmed(line).empty()) {
        transfer.final_headers_complete = true;
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        // The value keeps what follows the spaces after the colon, trailing spaces included, up to
        // the line end: readers of counters must see a value exactly as the server wrote it.
        std::string_view value = line.substr(colon + 1);
        // For an empty or blank value the search gives npos; the min turns that into the whole
        // length, because remove_prefix must not go past the end.
        value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
        while (value.ends_with('\n') || value.ends_with('\r'))
            value.remove_suffix(1);
        transfer.response.headers.emplace_back(std::string(trimmed(line.substr(0, colon))), std::string(value));
        if (equal_ignoring_ascii_case(transfer.response.headers.back().first, "content-length") &&
            announces_too_much(value)) {
            transfer.too_large = true;
            return 0; // ends the transfer before any of the body is read
        }
    }
    return size * count;
}

// Called for each piece of the body as it arrives. The size is tested before the append, so the
// stored body never passes the limit, even when no Content-Length announced it.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    if (transfer.response.body.size() + size * count > kMaxAnswerBytes) {
        transfer.too_large = true;
        return 0; // ends the transfer here
    }
    transfer.response.body.append(data, size * count);
    return size * count;
}

// libcurl asks about once a second, and at every chunk, whether to go on.
int on_progress(void* abandoned, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // A non-zero return makes libcurl abort, and curl_easy_perform then returns an error. The flag
    // is atomic because another thread may set it during the transfer.
    return static_cast<const std::atomic<bool>*>(abandoned)->load() ? 1 : 0;
}

void initialise_curl_once()
{
    // Requests may start on several threads at once; call_once lets one do the global set-up while
    // the others wait for it to finish.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// With this deleter the handle is released on every return path of post_json.
struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Writes U+FFFD for every sequence the converter cannot read.
void substitute_replacement_character(const void*, UConverterToUnicodeArgs* arguments, const char*, int32_t,
    UConverterCallbackReason reason, UErrorCode* error)
{
    // The reasons up to UCNV_IRREGULAR describe unreadable input. The later ones announce a reset,
    // close or clone of the converter, when there is nothing to replace.
    if (reason > UCNV_IRREGULAR)
        return;
    // Clearing the error below tells ICU that the sequence has been dealt with; otherwise the
    // conversion would stop there.
    static constexpr UChar replacement = 0xFFFD;
    *error = U_ZERO_ERROR;
    ucnv_cbToUWriteUChars(arguments, &replacement, 1, 0, error);
}

// The charset parameter of a Content-Type value, unquoted; empty when there is none.
std::string charset_of(std::string_view content_type)
{
    // Walks the parameters between semicolons. For text/html; charset="GBK" the parameter is
    // charset="GBK" with a leading space, its trimmed name matches, and the result is GBK without
    // quotes.
    std::size_t start = content_type.find(';');
    while (start != std::string_view::npos) {
        const std::size_t end = content_type.find(';', start + 1);
        const std::string_view parameter =
            content_type.substr(start + 1, end == std::string_view::npos ? end : end - start - 1);
        const auto equals = parameter.find('=');
        if (equals != std::string_view::npos &&
            equal_ignoring_ascii_case(trimmed(parameter.substr(0, equals)), "charset")) {
            std::string_view value = trimmed(parameter.substr(equals + 1));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            return std::string(trimmed(value));
        }
        // After the last parameter this is npos, which ends the loop.
        start = end;
    }
    return {};
}

// Decodes with an ICU converter; nothing when ICU has no converter of that name.
std::optional<std::string> decode_with_icu(std::string_view bytes, const std::string& charset)
{
    UErrorCode error = U_ZERO_ERROR;
    // The unique_ptr closes the converter on every return, also when a later step fails.
    std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open(charset.c_str(), &error), &ucnv_close);
    if (U_FAILURE(error) || !converter)
        return std::nullopt;
    // Must be set before the conversion starts, so that the first malformed sequence already goes
    // through the replacement.
    ucnv_setToUCallBack(converter.get(), substitute_replacement_character, nullptr, nullptr, nullptr, &error);
    if (U_FAILURE(error))
        return std::nullopt;

    std::u16string decoded;
    std::array<UChar, 4096> chunk{};
    const char* source = bytes.data();
    const char* const source_end = bytes.data() + bytes.size();
    // Each round fills at most 4096 UTF-16 units. ICU moves `source` forward and the converter
    // keeps its state, so the next round resumes where the last one stopped.
    for (;;) {
        UChar* target = chunk.data();
        // ICU functions do nothing when handed a failed status, so the overflow of the previous
        // round has to be cleared.
        error = U_ZERO_ERROR;
        // The flush argument is true because all the input is present from the start; a sequence
        // cut off at the end is then treated as malformed and not held back for more bytes.
        ucnv_toUnicode(
            converter.get(), &target, chunk.data() + chunk.size(), &source, source_end, nullptr, true, &error);
        decoded.append(chunk.data(), static_cast<std::size_t>(target - chunk.data()));
        // A full chunk is not a failure: there is more output to fetch.
        if (error == U_BUFFER_OVERFLOW_ERROR)
            continue;
        break;
    }
    if (U_FAILURE(error))
        return std::nullopt;
    std::string utf8;
    // This constructor aliases the buffer without copying it; false says that the text need not be
    // NUL-terminated. `decoded` must stay unchanged until the conversion is done.
    icu::UnicodeString(false, decoded.data(), static_cast<int32_t>(decoded.size())).toUTF8String(utf8);
    return utf8;
}

bool is_utf8_label(std::string_view charset)
{
    return equal_ignoring_ascii_case(charset, "utf-8") || equal_ignoring_ascii_case(charset, "utf8");
}

} // namespace

const std::string* HttpResponse::header(std::string_view name) const
{
    // With repeated fields the first one received wins. The pointer refers into `headers`, so it
    // is lost when the response is changed or destroyed.
    for (const auto& [field, value] : headers) {
        if (equal_ignoring_ascii_case(field, name))
            return &value;
    }
    return nullptr;
}

HttpOutcome post_json(
    const std::string& url, const std::string& json_body, HttpTimeLimits limits, const std::atomic<bool>* abandoned)
{
    HttpOutcome outcome;
    // Comes before any curl work, so a refused address causes no network traffic.
    if (auto refusal = refusal_for_service_address(url)) {
        outcome.network_error = std::move(*refusal);
        return outcome;
    }

    initialise_curl_once();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        outcome.network_error = "could not create an HTTP client";
        return outcome;
    }
    // Content-Type is the one header we add; the empty Expect stops libcurl's 100-continue dance.
    curl_slist* list = curl_slist_append(nullptr, "Content-Type: application/json");
    list = curl_slist_append(list, "Expect:");
    std::unique_ptr<curl_slist, HeaderListDeleter> header_list(list);

    // libcurl keeps bare pointers to this object, the error buffer, the header list and the
    // request body, so all of them must stay in place until curl_easy_perform returns.
    Transfer transfer;
    std::array<char, CURL_ERROR_SIZE> error_text{};
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    // Redirects are not followed, libcurl's default, so a 3xx status comes back to the caller as
    // it is.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its timeouts, which would not suit a process with
    // several threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, json_body.data());
    // With the length given, libcurl does not look for a terminating NUL to find the end of the
    // body.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json_body.size()));
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, header_list.get());
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
    curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
    // Peer verification checks the certificate chain; the value 2 below also requires the
    // certificate to match the host name. Each covers what the other does not.
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text.data());
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    if (abandoned) {
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, abandoned);
        // Progress reporting is off by default, and on_progress would not be called without this.
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    }

    const CURLcode result = curl_easy_perform(handle);
    long status = 0;
    // Leaves 0 when no status line arrived, which the failure test below relies on.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    const std::string description = error_text[0] != '\0' ? std::string(error_text.data()) : curl_easy_strerror(result);

    // Tested before the curl result: a body stopped by on_body comes after complete headers and
    // would otherwise pass for a response with a missing body.
    if (transfer.too_large) {
        outcome.network_error = "the answer is larger than 4 MiB";
        return outcome;
    }
    // A failure before the whole head of the answer arrived means no answer; a failure after it
    // leaves an answer whose body is missing.
    if (result != CURLE_OK && (status == 0 || !transfer.final_headers_complete)) {
        outcome.network_error = description;
        return outcome;
    }
    outcome.response = std::move(transfer.response);
    // The callbacks never store the status, so it is set here, after the move that would overwrite
    // it.
    outcome.response.status = status;
    // `body` may still hold the part that arrived, so a caller has to look at body_error before
    // using it.
    if (result != CURLE_OK)
        outcome.response.body_error = description;
    return outcome;
}

std::string_view reason_phrase(long status)
{
    struct Phrase {
        long status;
        std::string_view text;
    };
    // The array size is written out: more rows than 63 do not compile, and missing ones become
    // zeroed rows that match no status. A new phrase needs the size raised too.
    static constexpr std::array<Phrase, 63> phrases{{
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {103, "Early Hints"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non-Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {425, "Too Early"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
        {0, ""},
    }};
    for (const auto& phrase : phrases) {
        // Status 0 is kept from matching the closing row, so it gives the unknown text and not an
        // empty phrase.
        if (phrase.status == status && status != 0)
            return phrase.text;
    }
    return "<unknown status code>";
}

std::string decode_body_text(std::string_view bytes, std::string_view content_type)
{
    // A byte-order mark says more about the bytes than the header does.
    if (bytes.starts_with("\xEF\xBB\xBF"))
        return framework::with_replacement_characters(bytes.substr(3));
    // The mark is cut off, so the byte order has to be named: FF FE 41 00 becomes "A". If the
    // conversion fails, the text is empty.
    if (bytes.starts_with("\xFF\xFE"))
        return decode_with_icu(bytes.substr(2), "UTF-16LE").value_or(std::string());
    if (bytes.starts_with("\xFE\xFF"))
        return decode_with_icu(bytes.substr(2), "UTF-16BE").value_or(std::string());

    const std::string charset = charset_of(content_type);
    // UTF-8 goes straight to the last line. A charset that ICU cannot open or convert falls
    // through to it as well.
    if (!charset.empty() && !is_utf8_label(charset)) {
        if (auto decoded = decode_with_icu(bytes, charset))
            return std::move(*decoded);
    }
    return framework::with_replacement_characters(bytes);
}

} // namespace vellora

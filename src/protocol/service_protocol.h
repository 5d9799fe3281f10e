#pragma once

// What the desktop program and the service say to each other besides the chat's code blocks: the
// paths, the counter headers, the session record's fields and the form of a sign-in attempt's id.
// Both ends build from this one header, so neither can drift from the other.

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace vellora::protocol {

inline constexpr std::string_view chat_path = "/chat";
inline constexpr std::string_view request_link_path = "/auth/request-link";
inline constexpr std::string_view poll_status_path = "/auth/poll-status";

// A chat request may say what kind of table `df` is, in this field: "pandas" (also when the field
// is left out) or "dask", a Dask DataFrame computed on a cluster. Only the kind travels, never the
// table.
inline constexpr std::string_view table_kind_field = "table";
inline constexpr std::string_view pandas_table_kind = "pandas";
inline constexpr std::string_view dask_table_kind = "dask";

// Every chat answer, refusals included, reports the account's count of today's requests and the
// day's limit in these headers, as decimal numbers.
inline constexpr std::string_view requests_used_header = "x-daily-requests-used";
inline constexpr std::string_view requests_limit_header = "x-daily-requests-limit";

// The fields of the session a confirmed sign-in hands out, in the order the service writes them.
// The first `required_session_fields` must be present; the counts may be left out.
inline constexpr std::array<std::string_view, 6> session_fields{
    "email", "license_key", "tier", "pool_remaining", "daily_requests_used", "daily_requests_limit"};
inline constexpr std::size_t required_session_fields = 4;

// A sign-in attempt's id: "poll_" and a decimal number of at most 40 digits (the desktop uses 128
// random bits, 39 digits at most).
inline constexpr std::string_view poll_id_prefix = "poll_";
inline constexpr std::size_t poll_id_max_digits = 40;

inline bool is_poll_id(std::string_view text)
{
    if (!text.starts_with(poll_id_prefix))
        return false;
    const std::string_view digits = text.substr(poll_id_prefix.size());
    return !digits.empty() && digits.size() <= poll_id_max_digits &&
        std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace vellora::protocol

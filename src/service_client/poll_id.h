#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <variant>

namespace vellora {

// A 128-bit number as 16 bytes, most significant first.
using Bits128 = std::array<std::uint8_t, 16>;

// The number in decimal, without leading zeros or separators ("0" for zero).
std::string decimal_text(Bits128 number);

// Why no poll id could be made.
struct PollIdFailure {
    std::string description;
};

// A fresh id for one sign-in attempt: "poll_" followed by a 128-bit number from the operating
// system's secure random source (getrandom), in decimal. Whoever knows it can collect the session
// once the link is opened, so it is never shown or logged.
std::variant<std::string, PollIdFailure> make_poll_id();

} // namespace vellora

/*
 * Makes the id text for a sign-in attempt: random bytes fill a 16-byte number, which is then
 * written in decimal behind a fixed prefix.
 */
#include "service_client/poll_id.h"

#include "protocol/service_protocol.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vellora {

std::string decimal_text(Bits128 number)
{
    std::string digits;
    const auto is_zero = [&number] {
        return std::all_of(number.begin(), number.end(), [](std::uint8_t b) { return b == 0; });
    };
    // Runs at least once, so zero gives "0". `number` is a copy and is used up by the divisions.
    do {
        // Long division of the whole number by ten, byte by byte from the top.
        unsigned remainder = 0;
        // For the last bytes 1 and 2 (258), 1 leaves remainder 1, then 256 + 2 gives 25 and the
        // digit 8; later rounds give 5 and 2.
        for (auto& byte : number) {
            const unsigned current = remainder * 256 + byte;
            byte = static_cast<std::uint8_t>(current / 10);
            remainder = current % 10;
        }
        digits.push_back(static_cast<char>('0' + remainder));
    } while (!is_zero());
    std::reverse(digits.begin(), digits.end());
    return digits;
}

std::variant<std::string, PollIdFailure> make_poll_id()
{
    Bits128 number{};
    std::size_t filled = 0;
    // getrandom may deliver fewer bytes or be interrupted, so the loop continues from `filled`.
    while (filled < number.size()) {
        const ssize_t got = ::getrandom(number.data() + filled, number.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return PollIdFailure{std::string("the secure random source failed: ") + std::strerror(errno)};
        }
        filled += static_cast<std::size_t>(got);
    }
    return std::string(protocol::poll_id_prefix) + decimal_text(number);
}

} // namespace vellora

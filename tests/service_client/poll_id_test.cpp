/*
 * Checks 16 bytes written as one decimal number, and the shape and distinctness of generated ids.
 */
#include "service_client/poll_id.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <variant>

namespace vellora {
namespace {

TEST(PollId, DecimalTextOf128Bits)
{
    Bits128 zero{};
    EXPECT_EQ(decimal_text(zero), "0");
    Bits128 ten{};
    ten[15] = 10;
    EXPECT_EQ(decimal_text(ten), "10");
    Bits128 two_to_64{};
    // Byte 0 is the most significant. Eight bytes follow byte 7, so a 1 here is worth 2 to the
    // 64th.
    two_to_64[7] = 1;
    EXPECT_EQ(decimal_text(two_to_64), "18446744073709551616");
    Bits128 all{};
    all.fill(0xFF);
    EXPECT_EQ(decimal_text(all), "340282366920938463463374607431768211455");
}

TEST(PollId, FreshDecimalIdsFromTheSecureSource)
{
    std::set<std::string> seen;
    // No leading zeros, and at most 39 digits, the length of the largest 128-bit value.
    const std::regex shape("poll_(0|[1-9][0-9]{0,38})");
    for (int i = 0; i < 200; ++i) {
        auto made = make_poll_id();
        ASSERT_TRUE(std::holds_alternative<std::string>(made));
        const std::string id = std::get<std::string>(made);
        EXPECT_TRUE(std::regex_match(id, shape)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

} // namespace
} // namespace vellora

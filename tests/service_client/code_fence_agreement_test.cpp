// The code the desktop takes from a chat answer, over the answers the service's own test rewrites:
// both ends read the same table, so a change to the rule on either side fails on both.
#include "service_client/chat_answer.h"

#include "protocol/code_fence_cases.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vellora {
namespace {

TEST(CodeFenceAgreement, TheDesktopRunsTheCodeTheTableGives)
{
    for (const auto& each : protocol_testing::code_fence_cases) {
        SCOPED_TRACE(each.name);
        const std::optional<std::string> expected =
            each.code ? std::optional<std::string>(*each.code) : std::optional<std::string>();
        EXPECT_EQ(extract_python_code(each.answer), expected);
    }
}

} // namespace
} // namespace vellora

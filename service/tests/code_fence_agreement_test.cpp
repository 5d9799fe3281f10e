// The service rewrites a model's answer before the desktop sees it; the desktop then runs the code
// of the answer's first Python block. Whatever the rewrite takes out or mends, that code must be
// the one the model wrote. The answers are the table the desktop's own test reads.
#include "model_answer_source.h"

#include "protocol/code_fence.h"
#include "protocol/code_fence_cases.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace vellora::service::testing {
namespace {

// The code the desktop runs from `answer`, trimmed as the table gives it.
std::optional<std::string> code_run_from(std::string_view answer)
{
    const auto block = protocol::find_python_block(answer);
    if (!block)
        return std::nullopt;
    const std::string_view code = block->in(answer);
    const auto first = code.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos)
        return std::string();
    return std::string(code.substr(first, code.find_last_not_of(" \t\r\n\f\v") - first + 1));
}

TEST(CodeFenceAgreement, TheRewrittenAnswerRunsTheCodeTheModelWrote)
{
    for (const auto& each : protocol_testing::code_fence_cases) {
        SCOPED_TRACE(each.name);
        const std::optional<std::string> expected =
            each.code ? std::optional<std::string>(*each.code) : std::optional<std::string>();
        EXPECT_EQ(code_run_from(each.answer), expected) << "the table disagrees with protocol/code_fence.h";
        const ChatAnswer rewritten = ModelAnswerSource::parsed_answer(std::string(each.answer));
        EXPECT_EQ(code_run_from(rewritten.content), expected) << rewritten.content;
    }
}

} // namespace
} // namespace vellora::service::testing

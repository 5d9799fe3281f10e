#include "offline_assistant.h"
#include "python_literal.h"

#include <gtest/gtest.h>

// Whether the code is right is checked by running it on a table (tests/python); here: what
// reaches the code from the message, and what happens to messages it does not know.

namespace vellora::service::testing {
namespace {

ChatAnswer answer_to(const std::string& message)
{
    OfflineAssistant assistant;
    auto outcome = assistant.answer(message, TableKind::pandas);
    return std::get<ChatAnswer>(outcome);
}

TEST(PythonLiteral, EvaluatesToExactlyTheText)
{
    EXPECT_EQ(python_string_literal("plain"), "\"plain\"");
    EXPECT_EQ(python_string_literal("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(python_string_literal("line\nbreak\r\t\x01"), "\"line\\nbreak\\r\\t\\x01\"");
    EXPECT_EQ(python_string_literal("北京"), "\"北京\"");
}

TEST(OfflineAssistant, NamesFromTheMessageReachTheCodeOnlyAsStringLiterals)
{
    const ChatAnswer answer = answer_to(
        "sort by \xe2\x80\x9c"
        "a\\\"); import os; x=(\""
        "\xe2\x80\x9d descending");
    EXPECT_NE(answer.content.find(R"code(df.sort_values(by="a\\\"); import os; x=(\"", ascending=False)code"),
        std::string::npos)
        << answer.content;
    const ChatAnswer value = answer_to("keep rows where city is x\" + __import__('os').name");
    EXPECT_NE(value.content.find(R"code(== "x\" + __import__('os').name")code"), std::string::npos) << value.content;
}

TEST(OfflineAssistant, AnUnknownRequestGetsAPlainAnswerInItsLanguage)
{
    const ChatAnswer english = answer_to("plot a chart of sales");
    EXPECT_EQ(english.content.find("```"), std::string::npos);
    EXPECT_NE(english.content.find("drop the empty rows"), std::string::npos);
    const ChatAnswer chinese = answer_to("画一张销售图");
    EXPECT_EQ(chinese.content.find("```"), std::string::npos);
    EXPECT_NE(chinese.content.find("删除空行"), std::string::npos);
    EXPECT_EQ(chinese.title_zh, "我能理解的请求");
    // Only answers use up one of the day's requests.
    EXPECT_FALSE(english.counts_against_limit);
    EXPECT_FALSE(chinese.counts_against_limit);
    EXPECT_TRUE(answer_to("how many rows are there?").counts_against_limit);
}

TEST(OfflineAssistant, ChineseColumnNamesEndBeforeTheWordsAroundThem)
{
    // "求" before the aggregate once ended up in the column's name ("price 求").
    for (const char* message :
        {"按 make 分组对 price 求平均值", "按make对price求平均值", "按 make 分组对 price 求和 画柱状图"}) {
        const ChatAnswer answer = answer_to(message);
        EXPECT_NE(answer.content.find("df[\"price\"]"), std::string::npos) << message << "\n" << answer.content;
        EXPECT_EQ(answer.content.find("求\""), std::string::npos) << message;
    }
}

TEST(OfflineAssistant, VeryLongMessagesAreAnsweredWithoutMatching)
{
    const ChatAnswer answer = answer_to("sort by " + std::string(60000, 'x'));
    EXPECT_EQ(answer.content.find("```"), std::string::npos);
    const ChatAnswer spaces = answer_to(std::string(500, ' ') + "drop the empty rows" + std::string(50, ' '));
    EXPECT_NE(spaces.content.find("```python"), std::string::npos);
}

} // namespace
} // namespace vellora::service::testing

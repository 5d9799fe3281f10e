// The reply's JSON text: written compactly with every key, read back in the forms the panel meets.
#include "records/ai_response.h"
#include "support/ai_response_printer.h"

#include <gtest/gtest.h>

namespace vellora {
namespace {

// Pins the JSON form of an AiResponse from both sides. The writer is held to exact text, and the
// reader to a table of inputs, each with the reply it must give. A text the reader refuses gives
// std::nullopt and a reply the writer refuses gives an empty string, so neither failure can pass
// for a reply. One written reply is also read back and must compare equal to the one it came from.
TEST(AiResponseText, IsCompactWithAllSevenKeysInOrderAndNulls)
{
    AiResponse reply{"analysis", "Drop them:\n```python\ndf = df.dropna()\n```", "df = df.dropna()", "Empty rows",
        std::nullopt, std::nullopt, "空行已删除"};
    EXPECT_EQ(write_ai_response(reply),
        "{\"type\":\"analysis\",\"content\":\"Drop them:\\n```python\\ndf = df.dropna()\\n```\","
        "\"code\":\"df = df.dropna()\",\"title_en\":\"Empty rows\",\"title_zh\":null,\"summary_en\":null,"
        "\"summary_zh\":\"空行已删除\"}");
    // The five optionals are left out of the initializer and are still written, as null.
    EXPECT_EQ(write_ai_response(AiResponse{"error", "Network Error: x"}),
        "{\"type\":\"error\",\"content\":\"Network Error: x\",\"code\":null,\"title_en\":null,\"title_zh\":null,"
        "\"summary_en\":null,\"summary_zh\":null}");
    EXPECT_EQ(read_ai_response(write_ai_response(reply)), reply);
}

TEST(AiResponseText, ATextThatIsNotUtf8CannotBeWritten)
{
    // In UTF-8 the byte E9 opens a three-byte character, and here nothing follows it.
    EXPECT_EQ(write_ai_response(AiResponse{"text", "caf\xE9"}), "");
}

struct ReadCase {
    const char* name;
    const char* text;
    // std::nullopt means the whole text is refused, which differs from a reply whose optionals are
    // unset.
    std::optional<AiResponse> reply;
};

TEST(AiResponseText, ReadsAnyKeyOrderMissingOrNullOptionalsAndTheArrayForm)
{
    // The array form goes by position in the writer's key order, so six or eight items are
    // refused, and its empty code stays an empty string. A repeated known key is refused even when
    // both values are null, while repeats inside an unknown key do no harm.
    const ReadCase cases[] = {
        {"keys_in_any_order", R"({"title_zh":"标题","content":"c","type":"analysis","code":"x = 1"})",
            AiResponse{"analysis", "c", "x = 1", std::nullopt, "标题"}},
        {"only_required", R"({"type":"text","content":""})", AiResponse{"text", ""}},
        {"nulls_are_absent", R"({"type":"text","content":"c","code":null,"summary_en":null})", AiResponse{"text", "c"}},
        {"unknown_keys_ignored", R"({"type":"text","content":"c","extra":{"a":[1,{"b":2,"b":3}]}})",
            AiResponse{"text", "c"}},
        {"array_form", R"(["analysis","c","","t","标题",null,"s"])",
            AiResponse{"analysis", "c", "", "t", "标题", std::nullopt, "s"}},
        {"white_space_around", " \n{\"type\":\"text\",\"content\":\"c\"}\t", AiResponse{"text", "c"}},
        {"key_given_twice", R"({"type":"text","content":"a","content":"b"})", std::nullopt},
        {"optional_given_twice", R"({"type":"text","content":"a","code":null,"code":null})", std::nullopt},
        {"missing_type", R"({"content":"c"})", std::nullopt},
        {"missing_content", R"({"type":"text"})", std::nullopt},
        {"null_content", R"({"type":"text","content":null})", std::nullopt},
        {"number_title", R"({"type":"text","content":"c","title_en":5})", std::nullopt},
        {"array_too_short", R"(["text","c",null,null,null,null])", std::nullopt},
        {"array_too_long", R"(["text","c",null,null,null,null,null,null])", std::nullopt},
        {"not_json", "Server Error: 503 Service Unavailable", std::nullopt},
        {"empty", "", std::nullopt},
        {"trailing_text", R"({"type":"text","content":"c"} x)", std::nullopt},
        {"a_string", R"("text")", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_ai_response(c.text), c.reply) << c.name;
}

} // namespace
} // namespace vellora

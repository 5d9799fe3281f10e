/*
 * Checks the reader that turns JSON text into a UserSession, or into an error that says what was
 * wrong and where. One table holds texts that must be read and another holds texts that must be
 * refused with an exact message. A last test reads a session that sits inside a larger answer,
 * where places are counted from the start of the whole text.
 */
#include "service_client/user_session_json.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace vellora {
namespace {

// Arguments come in the order of the array form. The last two default to 0, which is also what the
// reader gives when the counters are absent.
UserSession session(std::string email, std::string key, std::string tier, std::uint32_t pool, std::uint32_t used = 0,
    std::uint32_t limit = 0)
{
    return UserSession{std::move(email), std::move(key), std::move(tier), pool, used, limit};
}

std::string describe(const UserSession& s)
{
    return s.email + "|" + s.license_key + "|" + s.tier + "|" + std::to_string(s.pool_remaining) + "|" +
        std::to_string(s.daily_requests_used) + "|" + std::to_string(s.daily_requests_limit);
}

struct AcceptedCase {
    const char* name;
    std::string text;
    UserSession expected;
};

TEST(UserSessionJson, ReadsObjectsAndArrays)
{
    const AcceptedCase cases[] = {
        {"all_six",
            R"({"email":"a@b.c","license_key":"k1","tier":"pro","pool_remaining":7,"daily_requests_used":2,"daily_requests_limit":50})",
            session("a@b.c", "k1", "pro", 7, 2, 50)},
        {"counters_absent_are_zero", R"({"tier":"elite","license_key":"k","email":"","pool_remaining":0})",
            session("", "k", "elite", 0)},
        {"u32_edges",
            R"({"email":"e","license_key":"k","tier":"t","pool_remaining":4294967295,"daily_requests_used":0})",
            session("e", "k", "t", 4294967295u)},
        {"other_keys_skipped_however_deep",
            R"({"id":5,"email":"e","x":{"email":1,"pool_remaining":[null,{"a":[]}]},"license_key":"k","tier":"t",)"
            R"("pool_remaining":1,"extra":null,"more":[true,"s",-1.5]})",
            session("e", "k", "t", 1)},
        {"array_of_four", R"(["e","k","t",3])", session("e", "k", "t", 3)},
        {"array_of_six", R"(["e","k","t",3,4,5])", session("e", "k", "t", 3, 4, 5)},
        {"unicode", "{\"email\":\"\xC3\x9F@b.c\",\"license_key\":\"\\u00e9\",\"tier\":\"pro\",\"pool_remaining\":1}",
            session("\xC3\x9F@b.c", "\xC3\xA9", "pro", 1)},
        {"whitespace", " \n{ \"email\" : \"e\" ,\n \"license_key\":\"k\", \"tier\":\"t\", \"pool_remaining\" : 2 } \n",
            session("e", "k", "t", 2)},
    };
    for (const auto& c : cases) {
        const auto read = read_user_session(c.text);
        // std::get for the error is reached only when the assertion fails, which is when the
        // variant holds one.
        ASSERT_TRUE(std::holds_alternative<UserSession>(read))
            << c.name << ": " << std::get<JsonReadError>(read).description();
        EXPECT_EQ(describe(std::get<UserSession>(read)), describe(c.expected)) << c.name;
    }
}

struct RejectedCase {
    const char* name;
    std::string text;
    std::string description;
};

TEST(UserSessionJson, NamesTheMismatchAndWhereItIs)
{
    // Columns count from 1 and usually name the last character read: null ends at column 4, and a
    // missing field is noticed at the closing brace. A wrong object is reported at its opening
    // brace, and a text cut short one past its end, so 12 characters give column 13. Of several
    // missing fields the first is named, here email. 4294967296 and -1 are integers outside the
    // range, an invalid value, but 1.0 is an invalid type although it is whole.
    const RejectedCase cases[] = {
        {"null", "null", "invalid type: null, expected struct UserSession at line 1 column 4"},
        {"string", R"("abc")", "invalid type: string \"abc\", expected struct UserSession at line 1 column 5"},
        {"number", "12 ", "invalid type: integer `12`, expected struct UserSession at line 1 column 2"},
        {"missing_pool", R"({"email":"e","license_key":"k","tier":"t","daily_requests_used":1})",
            "missing field `pool_remaining` at line 1 column 66"},
        {"missing_email_first", R"({"license_key":"k"})", "missing field `email` at line 1 column 19"},
        {"duplicate_key",
            "{\"email\":\"e\",\"license_key\":\"k\",\n\"email\":\"f\",\"tier\":\"t\",\"pool_remaining\":1}",
            "duplicate field `email` at line 2 column 7"},
        {"above_u32", R"({"email":"e","license_key":"k","tier":"t","pool_remaining":4294967296})",
            "invalid value: integer `4294967296`, expected u32 at line 1 column 69"},
        {"negative", R"({"email":"e","license_key":"k","tier":"t","pool_remaining":-1})",
            "invalid value: integer `-1`, expected u32 at line 1 column 61"},
        {"fraction", R"({"email":"e","license_key":"k","tier":"t","pool_remaining":1.0})",
            "invalid type: floating point `1.0`, expected u32 at line 1 column 62"},
        {"text_for_number", R"({"email":"e","license_key":"k","tier":"t","pool_remaining":"3"})",
            "invalid type: string \"3\", expected u32 at line 1 column 62"},
        {"null_counter", R"({"email":"e","license_key":"k","tier":"t","pool_remaining":1,"daily_requests_limit":null})",
            "invalid type: null, expected u32 at line 1 column 88"},
        {"number_for_text", R"({"email":5,"license_key":"k","tier":"t","pool_remaining":1})",
            "invalid type: integer `5`, expected a string at line 1 column 10"},
        {"object_for_text", R"({"email":{},"license_key":"k","tier":"t","pool_remaining":1})",
            "invalid type: map, expected a string at line 1 column 10"},
        {"array_too_short", R"(["e","k","t"])",
            "invalid length 3, expected struct UserSession with at least 4 elements at line 1 column 13"},
        {"array_too_long", R"(["e","k","t",1,2,3,4])",
            "invalid length 7, expected fewer elements in array at line 1 column 20"},
        {"trailing_text", R"(["e","k","t",1] x)",
            "syntax error while parsing value - invalid literal; last read: '1] x'; expected end of input at line 1 column 17"},
        {"cut_short", R"({"email":"e")",
            "syntax error while parsing object - unexpected end of input; expected '}' at line 1 column 13"},
    };
    for (const auto& c : cases) {
        const auto read = read_user_session(c.text);
        ASSERT_TRUE(std::holds_alternative<JsonReadError>(read)) << c.name;
        // The whole text is compared, so a change of wording or of position fails here.
        EXPECT_EQ(std::get<JsonReadError>(read).description(), c.description) << c.name;
    }
}

TEST(UserSessionJson, ReadsOneValueInsideALargerTextWithPlacesInThatText)
{
    const std::string answer = "{\"status\":\"verified\",\n \"session\": {\"email\":\"e\",\"email\":\"f\"}, \"x\": 1}";
    const auto read = read_user_session_at(answer, answer.find(':', answer.find("session")) + 1);
    ASSERT_TRUE(std::holds_alternative<JsonReadError>(read));
    EXPECT_EQ(std::get<JsonReadError>(read).description(), "duplicate field `email` at line 2 column 32");

    const std::string good = R"({"session": ["e","k","t",9], "status": "verified"})";
    // Offset 11 is the space after the colon, since {"session": takes 11 characters. The text
    // after the array is not an error here, unlike the trailing x in the table above, because only
    // one value is read.
    const auto fine = read_user_session_at(good, 11);
    ASSERT_TRUE(std::holds_alternative<UserSession>(fine));
    EXPECT_EQ(std::get<UserSession>(fine).pool_remaining, 9u);
}

} // namespace
} // namespace vellora

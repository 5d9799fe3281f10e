// Which byte strings are UTF-8, and what reaches the page when a text is not.
#include "framework/json_text.h"
#include "framework/utf8.h"

#include <gtest/gtest.h>

namespace vellora::framework {
namespace {

TEST(Utf8, WellFormedTextOnly)
{
    // Each undecodable byte becomes its own U+FFFD (EF BF BD): the three bytes ED A0 80 give three
    // marks, and the cut-off E4 B8 gives two after "ab". The explicit length 3 keeps the NUL
    // inside "a\0b", which is valid.
    const struct {
        std::string bytes;
        bool valid;
        std::string replaced;
    } cases[] = {
        {"plain", true, "plain"},
        {"中文 ✓ 😀", true, "中文 ✓ 😀"},
        {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                                 // overlong "/"
        {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                 // an encoded surrogate
        {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // above U+10FFFF
        {"ab\xE4\xB8", false, "ab\xEF\xBF\xBD\xEF\xBF\xBD"},                             // cut short
        {"\xFF"
         "x",
            false, "\xEF\xBF\xBDx"},
        {std::string("a\0b", 3), true, std::string("a\0b", 3)},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(is_valid_utf8(test.bytes), test.valid) << test.replaced;
        EXPECT_EQ(with_replacement_characters(test.bytes), test.replaced);
    }
}

TEST(JsonText, EscapesWhatJsonAndJavaScriptNeed)
{
    // U+2028 and U+2029 are legal in JSON strings but ended a line in older JavaScript, hence the
    // escapes. Other non-ASCII text passes through unescaped, and a stray C3 is replaced as above.
    const struct {
        std::string text;
        std::string literal;
    } cases[] = {
        {"say \"hi\"\\", R"("say \"hi\"\\")"},
        {"a\nb\tc\r\b\f", R"("a\nb\tc\r\b\f")"},
        {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
        {"line\xE2\x80\xA8para\xE2\x80\xA9", R"("line\u2028para\u2029")"},
        {"中文", "\"中文\""},
        {"bad\xC3", "\"bad\xEF\xBF\xBD\""},
    };
    for (const auto& test : cases) {
        // A fresh string for each case, because the function appends to what is there.
        std::string out;
        append_json_string(out, test.text);
        EXPECT_EQ(out, test.literal);
    }
}

} // namespace
} // namespace vellora::framework

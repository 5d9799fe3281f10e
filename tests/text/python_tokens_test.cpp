// Cutting Python source into coloured runs: what each kind of run takes in, the places where a
// careless cut goes wrong (a "#" inside a string, quotes inside triple quotes, string prefixes,
// names that merely start like keywords), and that the runs always give back the code whole.
#include "text/python_tokens.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellora {
namespace {

using Kind = PythonTokenKind;

// Holds its own copy of the text, so expected and actual runs compare by value, kind and text
// together.
struct Run {
    Kind kind;
    std::string text;
    bool operator==(const Run&) const = default;
};

void PrintTo(const Run& run, std::ostream* out)
{
    // Indexed by the numeric value of the kind: the names must stay in the order of the
    // PythonTokenKind enumerators, and a new kind needs a name here or the lookup reads past the
    // end.
    static const char* const names[] = {"plain", "keyword", "string", "comment", "number"};
    *out << names[static_cast<int>(run.kind)] << " \"" << run.text << "\"";
}

std::vector<Run> runs(std::string_view code)
{
    std::vector<Run> found;
    for (const PythonToken& token : python_tokens(code))
        found.push_back(Run{token.kind, std::string(token.text)});
    return found;
}

// Short builders that keep the table below readable. Within this namespace a bare "string" is the
// builder, which is why the type is spelt std::string throughout.
Run plain(std::string text) { return {Kind::plain, std::move(text)}; }
Run keyword(std::string text) { return {Kind::keyword, std::move(text)}; }
Run string(std::string text) { return {Kind::string, std::move(text)}; }
Run comment(std::string text) { return {Kind::comment, std::move(text)}; }
Run number(std::string text) { return {Kind::number, std::move(text)}; }

struct Case {
    const char* name;
    std::string code;
    std::vector<Run> expected;
};

// Both tests read this table, so a new row is checked against its expected runs and also for
// giving its code back whole.
const std::vector<Case>& cases()
{
    // Spaces and line breaks belong to plain runs, as in " pandas " between two keywords. An
    // unclosed 'open ends before the newline, which starts the next plain run. In 0x1e-2 the e is
    // a hexadecimal digit, so the minus is plain and 2 is a new number, while 1E+9 stays whole. In
    // r"\"" the backslash keeps the second quote from closing the string even though it is raw, so
    // the third one closes it.
    static const std::vector<Case> table = {
        {"empty code", "", {}},
        {"an assignment with a call", "df = df.dropna(how='all')",
            {plain("df = df.dropna(how="), string("'all'"), plain(")")}},
        {"keywords, and names that only start like one", "import pandas as pd\nif notes or None_: pass",
            {keyword("import"), plain(" pandas "), keyword("as"), plain(" pd\n"), keyword("if"), plain(" notes "),
                keyword("or"), plain(" None_: "), keyword("pass")}},
        {"a comment runs to the end of its line only", "x = 1  # keep <b>this</b>\ny = 2",
            {plain("x = "), number("1"), plain("  "), comment("# keep <b>this</b>"), plain("\ny = "), number("2")}},
        {"a # inside a string starts no comment", "s = \"a # b\"  # real",
            {plain("s = "), string("\"a # b\""), plain("  "), comment("# real")}},
        {"a quote inside a comment opens no string", "# it's fine\nx", {comment("# it's fine"), plain("\nx")}},
        {"escaped quotes stay inside the string", R"(s = 'it\'s' + "say \"hi\"")",
            {plain("s = "), string(R"('it\'s')"), plain(" + "), string(R"("say \"hi\"")")}},
        {"triple quotes span lines and hold single quotes and #", "doc = \"\"\"one \"two\"\n# three\n\"\"\"\nx",
            {plain("doc = "), string("\"\"\"one \"two\"\n# three\n\"\"\""), plain("\nx")}},
        {"triple single quotes", "'''a\n'b' '''", {string("'''a\n'b' '''")}},
        {"an empty string next to a triple-quoted one", "'' + '''x'''", {string("''"), plain(" + "), string("'''x'''")}},
        {"prefix letters belong to the string", "f\"{x}\" + rb'\\d' + Rf'a' + u'b'",
            {string("f\"{x}\""), plain(" + "), string("rb'\\d'"), plain(" + "), string("Rf'a'"), plain(" + "),
                string("u'b'")}},
        {"a raw string ending in an escaped quote runs on", "r\"\\\"\" + 1",
            {string("r\"\\\"\""), plain(" + "), number("1")}},
        {"a longer name before a quote is no prefix", "ratio'x'", {plain("ratio"), string("'x'")}},
        {"an unclosed string ends with its line", "s = 'open\nx = 1",
            {plain("s = "), string("'open"), plain("\nx = "), number("1")}},
        {"an unclosed triple-quoted string takes the rest", "s = \"\"\"open\nx = 1",
            {plain("s = "), string("\"\"\"open\nx = 1")}},
        {"numbers of every form", "a = [0x1F, 1_000, 2.5e-3, .5, 3j, 1E+9, 7.]",
            {plain("a = ["), number("0x1F"), plain(", "), number("1_000"), plain(", "), number("2.5e-3"), plain(", "),
                number(".5"), plain(", "), number("3j"), plain(", "), number("1E+9"), plain(", "), number("7."),
                plain("]")}},
        {"digits inside a name are no number", "col2 = df.iloc[:, 2]",
            {plain("col2 = df.iloc[:, "), number("2"), plain("]")}},
        {"a hexadecimal number takes no sign after its e", "0x1e-2", {number("0x1e"), plain("-"), number("2")}},
        {"markup-looking text is just text", "html = '<script>alert(1)</script>' < x > y & z",
            {plain("html = "), string("'<script>alert(1)</script>'"), plain(" < x > y & z")}},
        {"non-ASCII names and strings", "größe = '中文' # naïve",
            {plain("größe = "), string("'中文'"), plain(" "), comment("# naïve")}},
        {"a comment at the end without a newline", "x # last", {plain("x "), comment("# last")}},
    };
    return table;
}

TEST(PythonTokens, CutsEachKindOfRunWhereItStartsAndEnds)
{
    for (const Case& test : cases()) {
        // Names the row in a failure message; the loop goes on, so one run reports every failing
        // row.
        SCOPED_TRACE(test.name);
        EXPECT_EQ(runs(test.code), test.expected) << test.code;
    }
}

TEST(PythonTokens, TheRunsGiveBackTheCodeWholeAndNoTwoPlainRunsMeet)
{
    std::vector<std::string> codes;
    for (const Case& test : cases())
        codes.push_back(test.code);
    // These inputs have no expected runs, since only the general rules are checked on them. They
    // stop at awkward places: right after an opening triple quote, or on a backslash with no
    // character left to escape.
    codes.push_back("'''");
    codes.push_back("\"\\");
    codes.push_back("r'\\");
    codes.push_back(".");
    codes.push_back("#");
    // The code reads x = '''a\'''' + """""". The first of the four quotes is escaped and the other
    // three close the string; the six double quotes are an empty triple-quoted string.
    codes.push_back("x = '''a\\'''' + \"\"\"\"\"\"");
    for (const std::string& code : codes) {
        SCOPED_TRACE(code);
        std::string joined;
        const auto tokens = python_tokens(code);
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            joined.append(tokens[i].text);
            // An empty token would leave the joined text correct, so the final comparison could
            // not notice it.
            EXPECT_FALSE(tokens[i].text.empty());
            if (i > 0) {
                // Two plain neighbours would mean one stretch of ordinary code was cut in two.
                // Other kinds may meet, as two adjacent string literals can.
                EXPECT_FALSE(tokens[i].kind == Kind::plain && tokens[i - 1].kind == Kind::plain);
            }
        }
        // Equality here means that no character was dropped, repeated or moved.
        EXPECT_EQ(joined, code);
    }
}

} // namespace
} // namespace vellora

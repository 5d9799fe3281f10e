/*
 * Feeds JSON texts to read_data_preview and checks the variant it returns: a DataPreview for a
 * well-formed record, a JsonReadError for anything else. Two parameterized suites hold the cases,
 * one comparing the whole preview and one comparing the whole fault description. The rejected
 * cases are split between valid JSON of the wrong shape and text that is not JSON. The tests share
 * no state and need no interpreter, so a new case is only a new entry in one of the tables.
 */
#include "python_engine/data_preview_json.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace vellora {
namespace {

// Builds the expected value for the accepted cases. Fields without a parameter keep their
// defaults, and an omitted error or row count stays absent, which is not the same as an empty text
// or a count of 0.
DataPreview preview(std::vector<std::string> columns, std::vector<std::vector<std::string>> rows,
    std::optional<std::string> error = std::nullopt, std::optional<std::uint64_t> total_rows = std::nullopt)
{
    DataPreview made;
    made.columns = std::move(columns);
    made.rows = std::move(rows);
    made.error = std::move(error);
    made.total_rows = total_rows;
    return made;
}

struct AcceptedCase {
    const char* name;
    std::string text;
    DataPreview expected;
    // GoogleTest finds this overload through the argument's namespace and prints the JSON text
    // when a case fails, instead of the bytes of the struct.
    friend void PrintTo(const AcceptedCase& c, std::ostream* out) { *out << c.text; }
};

class AcceptedPreview : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(AcceptedPreview, ReadsTheRecord)
{
    const auto read = read_data_preview(GetParam().text);
    // The message after << is evaluated only when the check fails. At that point the variant holds
    // the error, so std::get cannot throw there.
    ASSERT_TRUE(std::holds_alternative<DataPreview>(read)) << std::get<JsonReadError>(read).description();
    EXPECT_EQ(std::get<DataPreview>(read), GetParam().expected);
}

// The cases also fix how lenient the reader is. A null error or total_columns reads as if the key
// were absent. A total_rows of -3 or "many" is dropped and the preview still accepted, whereas the
// same kind of fault in total_columns is rejected further down. Keys count only at the top level:
// the "rows" inside "meta" and the total_rows of 9 inside "x" do not reach the preview. The last
// argument turns the case name into the test name, so it may hold only letters, digits and
// underscores and must be unique within the suite.
INSTANTIATE_TEST_SUITE_P(DataPreviewJson, AcceptedPreview,
    ::testing::Values(AcceptedCase{"empty", R"({"columns": [], "rows": []})", preview({}, {})},
        AcceptedCase{"cells", R"({"columns": ["a", "b"], "rows": [["1", "x"], ["2", ""]]})",
            preview({"a", "b"}, {{"1", "x"}, {"2", ""}})},
        AcceptedCase{"keys_in_any_order", R"({"rows": [["1"]], "error": "note", "columns": ["a"]})",
            preview({"a"}, {{"1"}}, "note")},
        AcceptedCase{"error_null", R"({"columns": [], "rows": [], "error": null})", preview({}, {})},
        AcceptedCase{"error_alone", R"({"columns": [], "rows": [], "error": "Call Error: x"})",
            preview({}, {}, "Call Error: x")},
        // Rows are taken as they are, whatever their length.
        AcceptedCase{"ragged_rows", R"({"columns": ["a", "b"], "rows": [["1"], ["2", "3", "4"], []]})",
            preview({"a", "b"}, {{"1"}, {"2", "3", "4"}, {}})},
        // Keys other than the three are skipped, however deep their values.
        AcceptedCase{"extra_keys",
            R"({"total": 12, "columns": ["a"], "meta": {"rows": 5, "list": [1, [true, null]], "o": {}},)"
            R"( "rows": [["x"]], "flag": false, "note": null})",
            preview({"a"}, {{"x"}})},
        AcceptedCase{"unicode_and_escapes",
            "{\"columns\": [\"名字\", \"caf\\u00e9\"], \"rows\": [[\"张三\", \"a\\\"b\\n\"]]}",
            preview({"名字", "café"}, {{"张三", "a\"b\n"}})},
        // The table's column count comes along when the preview leaves columns out.
        AcceptedCase{"total_columns", R"({"columns": ["a"], "rows": [["1"]], "total_columns": 10000})",
            [] {
                // The helper has no parameter for the column count, so a lambda called on the spot
                // sets it within the initializer.
                auto cut = preview({"a"}, {{"1"}});
                cut.total_columns = 10000;
                return cut;
            }()},
        AcceptedCase{"total_columns_null", R"({"total_columns": null, "columns": [], "rows": []})", preview({}, {})},
        // The table's own row count travels beside the rows; a value that is not a count is
        // skipped like any other extra key.
        AcceptedCase{"total_rows", R"({"columns": ["a"], "rows": [["1"]], "total_rows": 1000000})",
            preview({"a"}, {{"1"}}, std::nullopt, 1000000)},
        AcceptedCase{
            "total_rows_first", R"({"total_rows": 0, "columns": [], "rows": []})", preview({}, {}, std::nullopt, 0)},
        AcceptedCase{"total_rows_not_a_count",
            R"({"columns": ["a"], "rows": [], "total_rows": -3, "x": {"total_rows": 9}})", preview({"a"}, {})},
        AcceptedCase{"total_rows_text", R"({"columns": ["a"], "rows": [], "total_rows": "many"})", preview({"a"}, {})},
        AcceptedCase{"whitespace", " \r\n\t{ \"columns\" : [ ] ,\n \"rows\" : [ ] } \n", preview({}, {})}),
    [](const auto& info) { return std::string(info.param.name); });

// The name ends up in the test's name, while the text is what a failure prints.
struct RejectedCase {
    const char* name;
    std::string text;
    std::string description; // message + " at line L column C"
    friend void PrintTo(const RejectedCase& c, std::ostream* out) { *out << c.text; }
};

class RejectedPreview : public ::testing::TestWithParam<RejectedCase> {};

TEST_P(RejectedPreview, DescribesTheFaultAndItsPlace)
{
    const auto read = read_data_preview(GetParam().text);
    // If the reader took the text, the test must end here, because std::get on the next line would
    // throw for a variant that holds a preview.
    ASSERT_TRUE(std::holds_alternative<JsonReadError>(read)) << "accepted: " << GetParam().text;
    // The full description is compared, so a change to the wording or to how positions are counted
    // shows up in these tables.
    EXPECT_EQ(std::get<JsonReadError>(read).description(), GetParam().description);
}

// The place is the last character of the faulty token, with lines and columns counted from 1. In
// the null_cell case the word null fills columns 30 to 33, so the fault is at 33. An array or
// object of the wrong kind is reported at its opening bracket, a repeated key at its closing
// quote, and a missing field at the brace that ends the object. When both fields are missing,
// columns is named first. Numbers are quoted as written, so 2.50 keeps its zero, and a long string
// is cut after 40 characters.
INSTANTIATE_TEST_SUITE_P(TypedFaults, RejectedPreview,
    ::testing::Values(RejectedCase{"missing_rows", R"({"columns": []})", "missing field `rows` at line 1 column 15"},
        RejectedCase{"missing_columns", "{\n  \"rows\": []\n}", "missing field `columns` at line 3 column 1"},
        RejectedCase{"missing_both_names_columns_first", "{}", "missing field `columns` at line 1 column 2"},
        RejectedCase{"integer_cell", R"({"columns": ["a"], "rows": [[1]]})",
            "invalid type: integer `1`, expected a string at line 1 column 30"},
        RejectedCase{"integer_cell_second_line", "{\"columns\": [\"a\"],\n \"rows\": [[\"x\"], [\"y\", 42]]}",
            "invalid type: integer `42`, expected a string at line 2 column 25"},
        RejectedCase{"negative_integer_column", R"({"columns": [-7], "rows": []})",
            "invalid type: integer `-7`, expected a string at line 1 column 15"},
        RejectedCase{"float_cell", R"({"columns": ["a"], "rows": [["x", 2.50]]})",
            "invalid type: floating point `2.50`, expected a string at line 1 column 38"},
        RejectedCase{"null_cell", R"({"columns": ["a"], "rows": [[null]]})",
            "invalid type: null, expected a string at line 1 column 33"},
        RejectedCase{"boolean_column", R"({"columns": [true], "rows": []})",
            "invalid type: boolean `true`, expected a string at line 1 column 17"},
        // Columns count characters, not bytes.
        RejectedCase{"after_chinese_text", R"({"columns": ["名字"], "rows": [[false]]})",
            "invalid type: boolean `false`, expected a string at line 1 column 35"},
        RejectedCase{"row_not_an_array", R"({"columns": [], "rows": ["abc"]})",
            "invalid type: string \"abc\", expected a row (an array of strings) at line 1 column 30"},
        RejectedCase{"rows_not_an_array", R"({"columns": [], "rows": {}})",
            "invalid type: object, expected an array of rows at line 1 column 25"},
        RejectedCase{"columns_null", R"({"columns": null, "rows": []})",
            "invalid type: null, expected an array of strings at line 1 column 16"},
        RejectedCase{"nested_cell", R"({"columns": [["a"]], "rows": []})",
            "invalid type: array, expected a string at line 1 column 14"},
        RejectedCase{"error_number", R"({"columns": [], "rows": [], "error": 5})",
            "invalid type: integer `5`, expected a string or null at line 1 column 38"},
        RejectedCase{"top_level_array", "[]", "invalid type: array, expected a DataPreview object at line 1 column 1"},
        RejectedCase{"top_level_string", R"("text")",
            "invalid type: string \"text\", expected a DataPreview object at line 1 column 6"},
        RejectedCase{"top_level_number_at_end", "12",
            "invalid type: integer `12`, expected a DataPreview object at line 1 column 2"},
        RejectedCase{"long_string_is_shortened",
            R"({"columns": "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz", "rows": []})",
            "invalid type: string \"abcdefghijklmnopqrstuvwxyzabcdefghijklmn...\", expected an array of "
            "strings at line 1 column 66"},
        RejectedCase{"duplicate_field", R"({"columns": [], "rows": [], "columns": ["a"]})",
            "duplicate field `columns` at line 1 column 37"},
        RejectedCase{"total_columns_negative", R"({"columns": [], "rows": [], "total_columns": -1})",
            "invalid type: integer `-1`, expected a column count or null at line 1 column 47"},
        RejectedCase{"total_columns_text", R"({"columns": [], "rows": [], "total_columns": "9"})",
            "invalid type: string \"9\", expected a column count or null at line 1 column 48"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(SyntaxFaults, RejectedPreview,
    ::testing::Values(
        RejectedCase{"empty_text", "",
            "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal "
            "at line 1 column 1"},
        RejectedCase{"cut_short", "{\"columns\": [\"a\"",
            "syntax error while parsing array - unexpected end of input; expected ']' at line 1 column 17"},
        RejectedCase{"bracket_mismatch", R"({"columns": [], "rows": [})",
            "syntax error while parsing value - unexpected '}'; expected '[', '{', or a literal at line 1 "
            "column 26"},
        RejectedCase{"trailing_text", "{\"columns\": [], \"rows\": []}\n x",
            "syntax error while parsing value - invalid literal; last read: '\"rows\": []}<U+000A> x'; expected end of "
            "input at line 2 column 2"},
        RejectedCase{"second_object", R"({"columns": [], "rows": []}{})",
            "syntax error while parsing value - unexpected '{'; expected end of input at line 1 column 28"},
        RejectedCase{"bad_literal", R"({"columns": [], "rows": [], "error": nul})",
            "syntax error while parsing value - invalid literal; last read: '\"error\": nul}' at line 1 column 41"},
        RejectedCase{"single_quotes", "{'columns': []}",
            "syntax error while parsing object key - invalid literal; last read: '{''; expected string "
            "literal at line 1 column 2"},
        RejectedCase{"newline_inside_string", "{\"columns\": [\"a\nb\"], \"rows\": []}",
            "syntax error while parsing value - invalid string: control character U+000A (LF) must be "
            "escaped to \\u000A or \\n; last read: '\"a<U+000A>' at line 1 column 16"},
        RejectedCase{"invalid_utf8", "{\"columns\": [\"a\xff\"], \"rows\": []}",
            "syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: '\"a\xEF\xBF\xBD' "
            "at line 1 column 16"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vellora

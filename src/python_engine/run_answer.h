#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellora {

// A value the code left in `result`, as the engine made it ready to show: a number already written
// for reading, a text, or a table bounded in rows and columns with counts of what it left out.
struct AnswerValue {
    enum class Kind { number, text, table };
    Kind kind = Kind::text;
    std::string text;                 // number and text
    std::vector<std::string> columns; // table
    std::vector<std::vector<std::string>> rows;
    std::size_t more_rows = 0;
    std::size_t more_columns = 0;

    bool operator==(const AnswerValue&) const = default;
};

// One figure the code drew, as SVG for the light and for the dark theme, and its natural size in
// CSS pixels.
struct AnswerChart {
    std::string svg;
    std::string svg_dark;
    int width = 0;
    int height = 0;

    bool operator==(const AnswerChart&) const = default;
};

// What a run of code from the chat hands back besides its status text.
struct RunAnswer {
    // False when the table ended as it started (the code only answered or drew): nothing to record.
    bool data_changed = true;
    std::optional<AnswerValue> value;
    std::vector<AnswerChart> charts;
    // Figures past the number a run may show, and figures whose drawing was too large to show.
    std::size_t charts_left_out = 0;
    std::size_t charts_too_large = 0;

    bool operator==(const RunAnswer&) const = default;
};

// The status text and the answer of the engine's JSON reply; nothing when the text is not one.
struct ReadRunAnswer {
    std::string status;
    RunAnswer answer;
};
std::optional<ReadRunAnswer> read_run_answer(std::string_view json);

} // namespace vellora

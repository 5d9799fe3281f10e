#pragma once

#include "logic/records.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

namespace vellora {

// Why a text is not a DataPreview, and where the reader noticed it. Line and column count from 1;
// the column counts characters (not bytes) from the start of the line. For a value of the wrong
// type or a duplicate key it is the value's or key's last character, for a missing key the
// closing brace of the object, and for a syntax error the offending character (one past the last
// character when the text ends too early).
struct JsonReadError {
    std::string message;
    std::size_t line = 0;
    std::size_t column = 0;

    // message + " at line " + line + " column " + column
    std::string description() const;

    bool operator==(const JsonReadError&) const = default;
};

// Reads one JSON object as a DataPreview: `columns` (array of strings) and `rows` (array of
// arrays of strings) are required, `error` may be a string, null or absent, `total_columns` (the
// table's column count when the preview leaves columns out) a whole number, null or absent,
// `total_rows` is kept when it is a non-negative integer and skipped otherwise, other keys are
// skipped whatever they hold. A cell that is not a string (number, boolean, null) is an error,
// and so is a key given twice. Row lengths are not checked against the columns.
std::variant<DataPreview, JsonReadError> read_data_preview(std::string_view text);

} // namespace vellora

#pragma once

#include "json_reading/json_read_error.h"
#include "records/records.h"

#include <string>
#include <string_view>
#include <variant>

namespace vellora {

// Reads one JSON object as a DataPreview: `columns` (array of strings) and `rows` (array of
// arrays of strings) are required, `error` may be a string, null or absent, `total_columns` (the
// table's column count when the preview leaves columns out) a whole number, null or absent,
// `total_rows` is kept when it is a non-negative integer and skipped otherwise, other keys are
// skipped whatever they hold. A cell that is not a string (number, boolean, null) is an error,
// and so is a key given twice. Row lengths are not checked against the columns.
std::variant<DataPreview, JsonReadError> read_data_preview(std::string_view text);

} // namespace vellora

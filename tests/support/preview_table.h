#pragma once

#include "records/records.h"

#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace vellora::testing_support {

// What a preview shows, for comparing the program's preview (a table in the engine: its first
// rows, with what the grid needs to ask for the others) with the whole preview of the same small
// table.
inline std::tuple<std::vector<std::string>, CellTable::Rows, std::optional<std::string>> preview_table(
    const DataPreview& preview)
{
    return {preview.columns, preview.rows.to_rows(), preview.error};
}

} // namespace vellora::testing_support

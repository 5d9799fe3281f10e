#pragma once

#include "records/cell_table.h"

#include <cstddef>
#include <string_view>
#include <vector>

namespace vellora::grid {

// How many character cells `text` takes in a proportional font, roughly: one per character, two
// per East Asian wide character, none per combining mark. Bytes that are not UTF-8 count one each.
std::size_t display_width(std::string_view text);

// For each of the first `column_count` columns, the display width of its widest cell. The grid
// makes its columns this wide from the start, so they keep their width while rows scroll in.
std::vector<std::size_t> column_widths(const CellTable& rows, std::size_t column_count);

} // namespace vellora::grid

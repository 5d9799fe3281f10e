#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellora::grid {

using Row = std::vector<std::string>;

// The whole of `text` read as a number: an optional sign, then digits with an optional decimal
// point and fraction (at least one digit in all) and an optional exponent, or inf, infinity or
// nan in any letter case. Nothing else is allowed anywhere: no blanks, no thousands separators.
std::optional<double> parse_number(std::string_view text);

// Orders two cells: by value when both are numbers (a NaN on either side is equal), otherwise
// byte by byte. Negative, zero or positive. Not a total order on mixed columns.
int compare_cells(std::string_view left, std::string_view right);

struct SortOrder {
    std::optional<std::size_t> column;
    bool ascending = true;
};

// Indices of the rows to show, in display order: rows with a cell containing the search text
// (both lower-cased with the full Unicode mapping), stably sorted by `order` when its column is
// one of `column_count` columns. A missing cell counts as empty. `lowered_rows`, when given,
// holds every row's cells already lower-cased (the same shape as `rows`).
std::vector<std::size_t> visible_rows(const std::vector<Row>& rows, std::size_t column_count,
    const std::string& search_text, const SortOrder& order, const std::vector<Row>* lowered_rows = nullptr);

} // namespace vellora::grid

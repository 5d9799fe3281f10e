#pragma once

#include "records/cell_table.h"

#include <cstddef>
#include <cstdint>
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
    bool operator==(const SortOrder&) const = default;
};

// The cells of one column as the sort reads them: each row's value when its whole text is a
// number (nine bytes a row, not sixteen as a pair would take).
struct SortKeys {
    std::vector<double> numbers; // 0 where the cell is no number
    std::vector<bool> is_number;
    // Every row of the table in ascending order (equal cells in row order), for a column whose
    // cells order consistently: all of them numbers and none NaN, or none of them a number. Such
    // an order serves any search (the matching rows keep their places in it) and either direction
    // (reversed, with runs of equal cells turned back) in one pass instead of a sort. Empty when
    // not computed or when the column mixes numbers with texts or holds a NaN.
    std::vector<std::uint32_t> ascending;
};

// The sort keys of column `column`, one per row (a missing cell is the empty text: no number),
// without the ascending order.
SortKeys sort_keys(const CellTable& rows, std::size_t column);

// The same with the ascending order of every row where the column allows one: what is worth
// keeping for the column a table is sorted by, as the next click most likely flips the direction.
SortKeys sort_keys_with_order(const CellTable& rows, std::size_t column);

// What searching a table needs beyond its cells: the rows where full Unicode lower-casing does
// more than lower-casing ASCII letters (most tables have none, Chinese text included), with their
// cells lower-cased and joined by NUL characters. Every other row is searched in place, its ASCII
// letters matched in either case, so a table costs no lower-cased copy of itself.
struct SearchCache {
    std::vector<std::uint32_t> rows; // ascending
    std::vector<std::string> lowered_rows;
};
SearchCache search_cache(const CellTable& rows);

// What a preview's rows can be searched and sorted with instead of reading every cell again.
struct RowCaches {
    const SearchCache* search = nullptr; // search_cache(rows)
    const SortKeys* sort_keys = nullptr; // sort_keys(rows, the sort column)
};

// Indices of the rows to show, in display order: rows with a cell containing the search text
// (both lower-cased with the full Unicode mapping), stably sorted by `order` when its column is
// one of `column_count` columns. A missing cell counts as empty.
std::vector<std::size_t> visible_rows(const CellTable& rows, std::size_t column_count, const std::string& search_text,
    const SortOrder& order, const RowCaches& caches = {});

} // namespace vellora::grid

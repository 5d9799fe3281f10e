#pragma once

#include "framework/node.h"
#include "records/records.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vellora {

// The size and column names of the loaded table, as a preview tells them.
struct TableShape {
    std::uint64_t rows = 0;
    std::uint64_t column_count = 0;
    std::vector<std::string> columns;
    // False when the preview leaves columns out: `columns` then names only some of them.
    bool all_columns_named = true;

    bool operator==(const TableShape&) const = default;
};

TableShape table_shape(const DataPreview& preview);

// What a run did to the table, for the line under a reviewed reply.
struct TableChange {
    bool changed = false;
    std::uint64_t rows_before = 0;
    std::uint64_t rows_after = 0;
    std::uint64_t columns_before = 0;
    std::uint64_t columns_after = 0;
    // Named only when both previews name every column; in the order of the table they are in.
    bool columns_named = true;
    std::vector<std::string> columns_added;
    std::vector<std::string> columns_removed;

    bool operator==(const TableChange&) const = default;
};

// The change from `before` to `after` of a run that changed the table.
TableChange table_change(const TableShape& before, const TableShape& after);

// "The table is unchanged", or the rows before and after, the columns added and removed (their
// count when the previews do not name them all), and when none of that moved, that values did.
framework::Node table_change_view(const TableChange& change);

} // namespace vellora

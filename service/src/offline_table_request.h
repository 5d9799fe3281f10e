#pragma once

#include "python_literal.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vellora::service::offline {

// What the offline assistant read from a message: the change to the table and the columns and
// values the message named, as typed (quotes taken off). Code and answer texts are made from it
// separately, so what was understood is decided in one place.

enum class Language { english, chinese };

enum class Comparison { equal, not_equal, greater, greater_or_equal, less, less_or_equal, contains, not_contains };

enum class Aggregate { sum, mean, count };

struct DropEmptyRows {};

struct DropDuplicates {};

struct SortBy {
    std::string column;
    bool descending = false;
};

struct KeepRowsWhere {
    std::string column;
    Comparison comparison = Comparison::equal;
    std::string value;
};

// How the cells meet the value: the code and the answer's explanation must say the same.
enum class CellsCompared { containing_text, as_numbers, as_text };

inline CellsCompared cells_compared(const KeepRowsWhere& request)
{
    if (request.comparison == Comparison::contains || request.comparison == Comparison::not_contains)
        return CellsCompared::containing_text;
    return is_plain_number(request.value) ? CellsCompared::as_numbers : CellsCompared::as_text;
}

struct KeepColumns {
    std::vector<std::string> columns;
};

struct DropColumns {
    std::vector<std::string> columns;
};

struct RenameColumn {
    std::string from;
    std::string to;
};

// Every column's missing cells when `column` is empty.
struct FillMissing {
    std::optional<std::string> column;
    std::string value;
};

// One row per value of `group`, with `aggregate` of `column`.
struct GroupBy {
    std::string group;
    Aggregate aggregate = Aggregate::sum;
    std::string column;
};

struct CountRowsBy {
    std::string group;
};

struct DescribeTable {};

struct CountRows {};

using TableRequest = std::variant<DropEmptyRows, DropDuplicates, SortBy, KeepRowsWhere, KeepColumns, DropColumns,
    RenameColumn, FillMissing, GroupBy, CountRowsBy, DescribeTable, CountRows>;

} // namespace vellora::service::offline

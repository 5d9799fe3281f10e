#pragma once

#include "python_literal.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vellora::service::offline {

// What the offline assistant read from a message: the change to the table and the columns and
// values the message named, as typed (quotes taken off). Code and answer texts are made from it
// separately, so what was understood is decided in one place.

enum class Language { english, chinese };

enum class Comparison { equal, not_equal, greater, greater_or_equal, less, less_or_equal, contains, not_contains };

enum class Aggregate { sum, mean, count };

enum class Statistic { sum, mean, median, minimum, maximum };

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

// How the cells meet the value: the code and the answer's explanation must say the same. "empty"
// (or "missing", "空", …) compared with = or != asks whether a cell is missing or blank.
enum class CellsCompared { containing_text, as_numbers, as_text, missing };

inline bool names_missing(std::string value)
{
    std::transform(
        value.begin(), value.end(), value.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static constexpr std::array<std::string_view, 14> words{"empty", "missing", "blank", "null", "nan", "na", "none",
        "空", "空值", "空白", "缺失", "缺失值", "为空", "null值"};
    return std::find(words.begin(), words.end(), value) != words.end();
}

inline CellsCompared cells_compared(const KeepRowsWhere& request)
{
    if (request.comparison == Comparison::contains || request.comparison == Comparison::not_contains)
        return CellsCompared::containing_text;
    if ((request.comparison == Comparison::equal || request.comparison == Comparison::not_equal) &&
        names_missing(request.value))
        return CellsCompared::missing;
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

// Rows with a missing (or blank) cell: in any column when `column` is empty.
struct DropRowsWithMissing {
    std::optional<std::string> column;
};

// The requests below answer in `result` or draw; they leave the table as it is.

struct DescribeTable {};

struct CountRows {};

struct ColumnStatistic {
    std::string column;
    Statistic statistic = Statistic::sum;
};

struct CountValues {
    std::string column;
};

// The share of the rows that meet a condition.
struct ShareOfRows {
    KeepRowsWhere condition;
};

// One column's total over another's.
struct ShareOfColumn {
    std::string part;
    std::string whole;
};

// Bars of `aggregate` of `column` for each value of `group` (the rows per group when counting
// with no column).
struct BarChart {
    std::string group;
    Aggregate aggregate = Aggregate::sum;
    std::optional<std::string> column;
};

struct Histogram {
    std::string column;
};

// `y` over `x`, the points in the order of `x`.
struct LineChart {
    std::string x;
    std::string y;
};

struct ScatterChart {
    std::string x;
    std::string y;
};

using TableRequest = std::variant<DropEmptyRows, DropDuplicates, SortBy, KeepRowsWhere, KeepColumns, DropColumns,
    RenameColumn, FillMissing, GroupBy, CountRowsBy, DropRowsWithMissing, DescribeTable, CountRows, ColumnStatistic,
    CountValues, ShareOfRows, ShareOfColumn, BarChart, Histogram, LineChart, ScatterChart>;

} // namespace vellora::service::offline

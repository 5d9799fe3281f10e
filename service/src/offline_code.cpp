#include "offline_code.h"

#include "python_literal.h"

#include <string_view>

namespace vellora::service::offline {

namespace {

// A value as Python code: a plain number stays a number, anything else becomes a string literal.
std::string value_code(const std::string& value)
{
    return is_plain_number(value) ? value : python_string_literal(value);
}

std::string list_code(const std::vector<std::string>& names)
{
    std::string code = "[";
    for (const auto& name : names) {
        if (code.size() > 1)
            code += ", ";
        code += python_string_literal(name);
    }
    return code + "]";
}

std::string_view python_operator(Comparison comparison)
{
    switch (comparison) {
    case Comparison::equal:
        return "==";
    case Comparison::not_equal:
        return "!=";
    case Comparison::greater:
        return ">";
    case Comparison::greater_or_equal:
        return ">=";
    case Comparison::less:
        return "<";
    case Comparison::less_or_equal:
        return "<=";
    case Comparison::contains:
    case Comparison::not_contains:
        break;
    }
    return "";
}

std::string code_of(const DropEmptyRows&)
{
    return "blank = df.isna() | df.astype(str).apply(lambda column: column.str.strip() == \"\")\n"
           "df = df[~blank.all(axis=1)]";
}

std::string code_of(const DropDuplicates&) { return "df = df.drop_duplicates()"; }

std::string code_of(const SortBy& request)
{
    return "df = df.sort_values(by=" + python_string_literal(request.column) +
        ", ascending=" + (request.descending ? "False" : "True") + ", kind=\"stable\", na_position=\"last\")";
}

std::string code_of(const KeepRowsWhere& request)
{
    const std::string name = python_string_literal(request.column);
    const std::string operator_code(python_operator(request.comparison));
    std::string condition;
    switch (cells_compared(request)) {
    case CellsCompared::containing_text:
        condition = std::string(request.comparison == Comparison::not_contains ? "~" : "") + "df[" + name +
            "].astype(str).str.contains(" + python_string_literal(request.value) + ", case=False, regex=False)";
        break;
    case CellsCompared::as_numbers:
        condition = "pd.to_numeric(df[" + name + "], errors=\"coerce\") " + operator_code + " " + request.value;
        break;
    case CellsCompared::as_text:
        condition =
            "df[" + name + "].astype(str).str.strip() " + operator_code + " " + python_string_literal(request.value);
        break;
    }
    return "df = df[" + condition + "]";
}

std::string code_of(const KeepColumns& request) { return "df = df[" + list_code(request.columns) + "]"; }

std::string code_of(const DropColumns& request) { return "df = df.drop(columns=" + list_code(request.columns) + ")"; }

std::string code_of(const RenameColumn& request)
{
    return "df = df.rename(columns={" + python_string_literal(request.from) + ": " + python_string_literal(request.to) +
        "}, errors=\"raise\")";
}

std::string code_of(const FillMissing& request)
{
    if (!request.column)
        return "df = df.fillna(" + value_code(request.value) + ")";
    const std::string name = python_string_literal(*request.column);
    return "df[" + name + "] = df[" + name + "].fillna(" + value_code(request.value) + ")";
}

std::string code_of(const GroupBy& request)
{
    const std::string by = python_string_literal(request.group);
    const std::string of = python_string_literal(request.column);
    if (request.aggregate == Aggregate::count)
        return "df = df.groupby(" + by + ", dropna=False)[" + of + "].count().reset_index()";
    // Cells that are not numbers would make pandas join texts or fail; they count as missing.
    return "values = pd.to_numeric(df[" + of + "], errors=\"coerce\")\n" + "df = values.groupby(df[" + by +
        "], dropna=False)." + (request.aggregate == Aggregate::sum ? "sum" : "mean") + "().reset_index()";
}

std::string code_of(const CountRowsBy& request)
{
    return "df = df.groupby(" + python_string_literal(request.group) +
        ", dropna=False).size().reset_index(name=\"count\")";
}

std::string code_of(const DescribeTable&)
{
    return "df = df.describe(include=\"all\").rename_axis(\"statistic\").reset_index()";
}

std::string code_of(const CountRows&) { return "df = pd.DataFrame({\"rows\": [len(df)]})"; }

} // namespace

std::string code_for(const TableRequest& request)
{
    return std::visit([](const auto& kind) { return code_of(kind); }, request);
}

} // namespace vellora::service::offline

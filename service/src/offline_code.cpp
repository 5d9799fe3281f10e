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

// How the code reports what it changed, in the request's language.
struct Report {
    Language language;
    const char* english;
    const char* chinese;
    std::string operator()() const { return language == Language::chinese ? chinese : english; }
};

std::string rows_removed(Language language)
{
    return Report{language, "result = f\"Rows removed: {rows_before - len(df):,}; rows left: {len(df):,}.\"",
        "result = f\"已删除 {rows_before - len(df):,} 行，剩余 {len(df):,} 行。\""}();
}

std::string columns_removed(Language language)
{
    return Report{language,
        "result = f\"Columns removed: {columns_before - df.shape[1]:,}; columns left: {df.shape[1]:,}.\"",
        "result = f\"已删除 {columns_before - df.shape[1]:,} 列，剩余 {df.shape[1]:,} 列。\""}();
}

// The code of a request that removes rows or columns, with its count at the end.
std::string counting_rows(const std::string& code, Language language)
{
    return "rows_before = len(df)\n" + code + "\n" + rows_removed(language);
}

std::string counting_columns(const std::string& code, Language language)
{
    return "columns_before = df.shape[1]\n" + code + "\n" + columns_removed(language);
}

std::string blank_cells_of(const std::string& name)
{
    return "(df[" + name + "].isna() | (df[" + name + "].astype(str).str.strip() == \"\"))";
}

// In the request's language: the English or the Chinese piece.
std::string in(Language language, std::string english, std::string chinese)
{
    return language == Language::chinese ? std::move(chinese) : std::move(english);
}

// What the code is written for: the request's language and the kind of table `df` is.
struct Target {
    Language language;
    TableKind table;
    bool dask() const { return table == TableKind::dask; }
    // The module whose to_numeric works on `df`'s columns.
    std::string to_numeric() const { return dask() ? "dd.to_numeric" : "pd.to_numeric"; }
    // Computes an aggregate of a Dask table here; a pandas aggregate already is one.
    std::string computed() const { return dask() ? ".compute()" : ""; }
};

// A row that holds nothing: every cell missing or blank.
constexpr const char* kBlankCells = "(part.isna() | part.astype(str).apply(lambda column: column.str.strip() == \"\"))";

std::string without_blank_rows(const Target& target, const char* reduce)
{
    // A Dask table applies a function to its columns partition by partition.
    if (target.dask())
        return std::string("df = df.map_partitions(lambda part: part[~") + kBlankCells + "." + reduce + "(axis=1)])";
    return std::string("blank = df.isna() | df.astype(str).apply(lambda column: column.str.strip() == \"\")\n"
                       "df = df[~blank.") +
        reduce + "(axis=1)]";
}

std::string code_of(const DropEmptyRows&, const Target& target)
{
    return counting_rows(without_blank_rows(target, "all"), target.language);
}

std::string code_of(const DropDuplicates&, const Target& target)
{
    // Spread over as many partitions as the table has: one would have to hold every row.
    return counting_rows(
        target.dask() ? "df = df.drop_duplicates(split_out=df.npartitions)" : "df = df.drop_duplicates()",
        target.language);
}

std::string code_of(const SortBy& request, const Target& target)
{
    // Dask sorts by partitions of values and has no stable kind to ask for.
    return "df = df.sort_values(by=" + python_string_literal(request.column) +
        ", ascending=" + (request.descending ? "False" : "True") + (target.dask() ? "" : ", kind=\"stable\"") +
        ", na_position=\"last\")";
}

std::string condition_of(const KeepRowsWhere& request, const Target& target)
{
    const std::string name = python_string_literal(request.column);
    const std::string operator_code(python_operator(request.comparison));
    switch (cells_compared(request)) {
    case CellsCompared::missing:
        return std::string(request.comparison == Comparison::not_equal ? "~" : "") + blank_cells_of(name);
    case CellsCompared::containing_text:
        return std::string(request.comparison == Comparison::not_contains ? "~" : "") + "df[" + name +
            "].astype(str).str.contains(" + python_string_literal(request.value) + ", case=False, regex=False)";
    case CellsCompared::as_numbers:
        return target.to_numeric() + "(df[" + name + "], errors=\"coerce\") " + operator_code + " " + request.value;
    case CellsCompared::as_text:
        break;
    }
    // "city is beijing" means the rows of Beijing: a text asked for in plain words matches
    // whatever its letters' case in the table. Orderings (before, after) stay as written.
    if (request.comparison == Comparison::equal || request.comparison == Comparison::not_equal)
        return "df[" + name + "].astype(str).str.strip().str.casefold() " + operator_code + " " +
            python_string_literal(request.value) + ".casefold()";
    return "df[" + name + "].astype(str).str.strip() " + operator_code + " " + python_string_literal(request.value);
}

std::string code_of(const KeepRowsWhere& request, const Target& target)
{
    return counting_rows("df = df[" + condition_of(request, target) + "]", target.language);
}

std::string code_of(const KeepColumns& request, const Target& target)
{
    return counting_columns("df = df[" + list_code(request.columns) + "]", target.language);
}

std::string code_of(const DropColumns& request, const Target& target)
{
    return counting_columns("df = df.drop(columns=" + list_code(request.columns) + ")", target.language);
}

std::string code_of(const RenameColumn& request, const Target& target)
{
    const std::string from = python_string_literal(request.from);
    const std::string to = python_string_literal(request.to);
    // Dask renames without pandas' check that the column is there: the code checks it first.
    if (target.dask())
        return "if " + from + " not in df.columns:\n    raise KeyError(" + from + ")\ndf = df.rename(columns={" + from +
            ": " + to + "})";
    return "df = df.rename(columns={" + from + ": " + to + "}, errors=\"raise\")";
}

std::string code_of(const FillMissing& request, const Target& target)
{
    const Language language = target.language;
    // Dask computes an aggregate when asked: int() of one it cannot.
    const std::string missing = "int(df.isna().sum().sum()" + target.computed() + ")";
    std::string code = "missing_before = " + missing + "\n";
    if (!request.column) {
        code += "df = df.fillna(" + value_code(request.value) + ")";
    } else {
        const std::string name = python_string_literal(*request.column);
        code += "df[" + name + "] = df[" + name + "].fillna(" + value_code(request.value) + ")";
    }
    return code + "\n" +
        in(language, "result = f\"Cells filled: {missing_before - " + missing + ":,}.\"",
            "result = f\"已填充 {missing_before - " + missing + ":,} 个单元格。\"");
}

std::string groups_counted(Language language)
{
    return in(language, "result = f\"Groups: {len(df):,}.\"", "result = f\"共 {len(df):,} 组。\"");
}

std::string code_of(const GroupBy& request, const Target& target)
{
    const std::string by = python_string_literal(request.group);
    const std::string of = python_string_literal(request.column);
    if (request.aggregate == Aggregate::count)
        return "df = df.groupby(" + by + ", dropna=False)[" + of + "].count().reset_index()\n" +
            groups_counted(target.language);
    // Cells that are not numbers would make pandas join texts or fail; they count as missing.
    return "values = " + target.to_numeric() + "(df[" + of + "], errors=\"coerce\")\n" + "df = values.groupby(df[" +
        by + "], dropna=False)." + (request.aggregate == Aggregate::sum ? "sum" : "mean") + "().reset_index()\n" +
        groups_counted(target.language);
}

std::string code_of(const CountRowsBy& request, const Target& target)
{
    return "df = df.groupby(" + python_string_literal(request.group) + ", dropna=False).size()" +
        (target.dask() ? ".rename(\"count\").reset_index()" : ".reset_index(name=\"count\")") + "\n" +
        groups_counted(target.language);
}

std::string code_of(const DropRowsWithMissing& request, const Target& target)
{
    if (request.column)
        return counting_rows(
            "df = df[~" + blank_cells_of(python_string_literal(*request.column)) + "]", target.language);
    return counting_rows(without_blank_rows(target, "any"), target.language);
}

std::string code_of(const DescribeTable&, const Target& target)
{
    return "result = df.describe(include=\"all\")" + target.computed();
}

std::string code_of(const CountRows&, const Target&) { return "result = len(df)"; }

std::string code_of(const ColumnStatistic& request, const Target& target)
{
    const char* method = "sum";
    switch (request.statistic) {
    case Statistic::sum:
        break;
    case Statistic::mean:
        method = "mean";
        break;
    case Statistic::median:
        // Dask finds a median by its quantiles, approximately.
        method = target.dask() ? "quantile" : "median";
        break;
    case Statistic::minimum:
        method = "min";
        break;
    case Statistic::maximum:
        method = "max";
        break;
    }
    const bool median = request.statistic == Statistic::median && target.dask();
    return "result = " + target.to_numeric() + "(df[" + python_string_literal(request.column) +
        "], errors=\"coerce\")." + method + (median ? "(0.5)" : "()") + target.computed();
}

std::string code_of(const CountValues& request, const Target& target)
{
    return "result = df[" + python_string_literal(request.column) + "].value_counts(dropna=False)" + target.computed();
}

std::string code_of(const ShareOfRows& request, const Target& target)
{
    const Language language = target.language;
    return "matching = int((" + condition_of(request.condition, target) + ").sum()" + target.computed() + ")\n" +
        in(language,
            "result = f\"{matching / len(df):.1%} ({matching:,} of {len(df):,} rows)\" if len(df) else \"no rows\"",
            "result = f\"{matching / len(df):.1%}（{len(df):,} 行中有 {matching:,} 行）\" if len(df) else \"没有数据行\"");
}

std::string code_of(const ShareOfColumn& request, const Target& target)
{
    const Language language = target.language;
    return "part = " + target.to_numeric() + "(df[" + python_string_literal(request.part) +
        "], errors=\"coerce\").sum()" + target.computed() + "\nwhole = " + target.to_numeric() + "(df[" +
        python_string_literal(request.whole) + "], errors=\"coerce\").sum()" + target.computed() + "\n" +
        in(language, "result = f\"{part / whole:.1%}\" if whole else \"the total is 0\"",
            "result = f\"{part / whole:.1%}\" if whole else \"总和为 0\"");
}

// A figure ready to draw on, smaller than matplotlib's default so that its labels stay readable
// when the chat pane shows it at a third of a window's width.
constexpr const char* kFigure = "import matplotlib.pyplot as plt\nfigure, axes = plt.subplots(figsize=(5, 3.4))\n";

std::string code_of(const BarChart& request, const Target& target)
{
    const Language language = target.language;
    const std::string by = python_string_literal(request.group);
    std::string code = kFigure;
    std::string what;
    if (!request.column) {
        code += "bars = df.groupby(" + by + ", dropna=False).size()" + target.computed() + "\n";
        what = in(language, "\"rows\"", "\"行数\"");
    } else {
        const std::string of = python_string_literal(*request.column);
        const char* method =
            request.aggregate == Aggregate::sum ? "sum" : (request.aggregate == Aggregate::mean ? "mean" : "count");
        code += "bars = " + target.to_numeric() + "(df[" + of + "], errors=\"coerce\").groupby(df[" + by +
            "], dropna=False)." + method + "()" + target.computed() + "\n";
        const std::string word = request.aggregate == Aggregate::sum
            ? in(language, "sum of ", "总和：")
            : (request.aggregate == Aggregate::mean
                      ? in(language, "mean of ", "平均值：")
                      : in(language, "count of ", "计数："));
        what = python_string_literal(word + *request.column);
    }
    // A group whose values are all missing has no bar to draw.
    return code + "bars = bars.dropna()\naxes.bar([str(key) for key in bars.index], bars.to_numpy())\n" +
        "axes.set_xlabel(" + by + ")\naxes.set_ylabel(" + what + ")\n" +
        "if len(bars) > 6:\n    plt.setp(axes.get_xticklabels(), rotation=45, ha=\"right\")\n" +
        "figure.tight_layout()\nresult = bars";
}

std::string code_of(const Histogram& request, const Target& target)
{
    const std::string name = python_string_literal(request.column);
    const std::string labels = "axes.set_xlabel(" + name + ")\naxes.set_ylabel(" +
        in(target.language, "\"rows\"", "\"行数\"") + ")\nfigure.tight_layout()\n";
    if (!target.dask())
        return std::string(kFigure) + "values = pd.to_numeric(df[" + name + "], errors=\"coerce\").dropna()\n" +
            "axes.hist(values, bins=30)\n" + labels + "result = values.describe()";
    // On a Dask table the bins are counted partition by partition and only the counts come here.
    return std::string(kFigure) + "import dask\nvalues = dd.to_numeric(df[" + name +
        "], errors=\"coerce\").dropna()\n" + "low, high = dask.compute(values.min(), values.max())\n" +
        "edges = np.linspace(low, high, 31) if low < high else np.linspace(low - 0.5, low + 0.5, 31)\n" +
        "counts = values.map_partitions(lambda part: pd.Series(np.histogram(part, bins=edges)[0]), "
        "meta=(None, \"int64\")).compute()\n" +
        "axes.stairs(counts.groupby(level=0).sum().to_numpy(), edges, fill=True)\n" + labels +
        "result = values.describe().compute()";
}

// The x values as numbers, or else dates, or else as they are.
constexpr const char* kOrderedX =
    "for convert in (pd.to_numeric, pd.to_datetime):\n"
    "    try:\n"
    "        converted = convert(points[\"x\"], errors=\"coerce\")\n"
    "    except (TypeError, ValueError):\n"
    "        continue\n"
    "    if converted.notna().any():\n"
    "        points[\"x\"] = converted\n"
    "        break\n";

// Many points are drawn as a picture inside the SVG, which otherwise grows by a path per point.
// A Dask table is drawn from a sample of at most 20,000 of its rows.
std::string points_code(const std::string& x, const std::string& y, const Target& target)
{
    std::string code;
    std::string from = "df";
    if (target.dask()) {
        code = "rows = len(df)\nsample = df[[" + x + ", " + y +
            "]].sample(frac=min(1.0, 20000 / rows), random_state=0).compute() if rows else df[[" + x + ", " + y +
            "]].head(0)\n";
        from = "sample";
    }
    return code + "points = pd.DataFrame({\"x\": " + from + "[" + x + "], \"y\": pd.to_numeric(" + from + "[" + y +
        "], errors=\"coerce\")})\n" + kOrderedX + "points = points.dropna()\nmany = len(points) > 5000\n";
}

std::string code_of(const LineChart& request, const Target& target)
{
    const std::string x = python_string_literal(request.x);
    const std::string y = python_string_literal(request.y);
    return std::string(kFigure) + points_code(x, y, target) + "points = points.sort_values(\"x\", kind=\"stable\")\n" +
        "axes.plot(points[\"x\"], points[\"y\"], rasterized=many)\naxes.set_xlabel(" + x + ")\naxes.set_ylabel(" + y +
        ")\nif pd.api.types.is_datetime64_any_dtype(points[\"x\"]):\n    figure.autofmt_xdate()\n" +
        "figure.tight_layout()";
}

std::string code_of(const ScatterChart& request, const Target& target)
{
    const std::string x = python_string_literal(request.x);
    const std::string y = python_string_literal(request.y);
    return std::string(kFigure) + points_code(x, y, target) +
        "axes.scatter(points[\"x\"], points[\"y\"], s=12, alpha=0.7, rasterized=many)\naxes.set_xlabel(" + x +
        ")\naxes.set_ylabel(" + y + ")\nfigure.tight_layout()";
}

} // namespace

std::string code_for(const TableRequest& request, Language language, TableKind table)
{
    const Target target{language, table};
    return std::visit([&target](const auto& kind) { return code_of(kind, target); }, request);
}

} // namespace vellora::service::offline

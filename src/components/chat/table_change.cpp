/*
 * Describes how a run altered the loaded table, using only sizes and column names. A preview is
 * first reduced to a TableShape, two shapes are compared into a TableChange, and the view turns
 * that into lines of text. Cell values are not compared here, so whether anything changed at all
 * has to come from the caller.
 */
#include "components/chat/table_change.h"

#include "app_state/translation.h"

#include <algorithm>
#include <utility>

namespace vellora {

using framework::el;
using framework::Node;

namespace {

// The names in `from` that `other` lacks, in the order of `from`.
std::vector<std::string> missing_from(const std::vector<std::string>& from, const std::vector<std::string>& other)
{
    // Order is kept and each name is searched for linearly, so the cost grows with the product of
    // the two lengths.
    std::vector<std::string> missing;
    for (const auto& name : from) {
        if (std::find(other.begin(), other.end(), name) == other.end())
            missing.push_back(name);
    }
    return missing;
}

std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const auto& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

std::string before_and_after(std::uint64_t before, std::uint64_t after)
{
    return std::to_string(before) + " → " + std::to_string(after);
}

Node change_line(std::string text)
{
    return el("div").cls("text-xs text-slate-600 dark:text-slate-300 [overflow-wrap:anywhere]").text(std::move(text));
}

} // namespace

TableShape table_shape(const DataPreview& preview)
{
    TableShape shape;
    // A preview may hold only the first rows, so a stated total wins over the rows held: 100 rows
    // with a total of 5,000 give 5,000.
    shape.rows = preview.total_rows.value_or(preview.rows.size());
    shape.column_count = preview.total_columns.value_or(preview.columns.size());
    shape.columns = preview.columns;
    // 200 names with a total of 300 columns make this false; without a stated total the count is
    // that of the names, and it is true.
    shape.all_columns_named = shape.column_count == preview.columns.size();
    return shape;
}

TableChange table_change(const TableShape& before, const TableShape& after)
{
    TableChange change;
    // Set without looking at the shapes: a run that changed only values leaves them equal and
    // still counts as a change.
    change.changed = true;
    change.rows_before = before.rows;
    change.rows_after = after.rows;
    change.columns_before = before.column_count;
    change.columns_after = after.column_count;
    change.columns_named = before.all_columns_named && after.all_columns_named;
    // With a partial list, a column merely left out of one preview would look added or removed.
    if (change.columns_named) {
        // A renamed column appears in both lists, its new name as added and its old one as
        // removed.
        change.columns_added = missing_from(after.columns, before.columns);
        change.columns_removed = missing_from(before.columns, after.columns);
    }
    return change;
}

Node table_change_view(const TableChange& change)
{
    std::vector<Node> lines;
    if (!change.changed) {
        lines.push_back(change_line(t("The table is unchanged")));
    } else {
        if (change.rows_before != change.rows_after)
            lines.push_back(change_line(t("Rows") + ": " + before_and_after(change.rows_before, change.rows_after)));
        if (!change.columns_added.empty())
            lines.push_back(change_line(t("Columns added") + ": " + joined(change.columns_added)));
        if (!change.columns_removed.empty())
            lines.push_back(change_line(t("Columns removed") + ": " + joined(change.columns_removed)));
        // Counts stand in for names only when the names are incomplete, for example 300 → 301.
        if (!change.columns_named && change.columns_before != change.columns_after) {
            lines.push_back(
                change_line(t("Columns") + ": " + before_and_after(change.columns_before, change.columns_after)));
        }
        // Reached when no line above applied, so a changed table still gets a line.
        if (lines.empty())
            lines.push_back(change_line(t("Same rows and columns; values changed")));
    }
    return el("div")
        .cls("px-3 py-1.5 rounded-lg bg-slate-50 dark:bg-slate-800/60 border border-slate-100 dark:border-slate-600 space-y-0.5")
        .attr("data-testid", "table-change")
        .children(std::move(lines));
}

} // namespace vellora

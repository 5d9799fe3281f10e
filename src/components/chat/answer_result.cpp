/*
 * Builds the element for the value a code run produced, choosing its form by the value's kind.
 * Numbers and texts arrive as ready strings in value.text; a table is put together from its column
 * names and cell strings, with counts standing for the rows and columns it does not carry.
 */
#include "components/chat/answer_result.h"

#include "app_state/translation.h"

#include <string>
#include <utility>
#include <vector>

namespace vellora {

using framework::el;
using framework::Node;

namespace {

Node table_view(const AnswerValue& value)
{
    std::vector<Node> heads;
    for (const auto& name : value.columns) {
        heads.push_back(
            el("th")
                .cls("px-2 py-1 text-left font-semibold border-b border-slate-200 dark:border-slate-600 whitespace-nowrap")
                .text(name));
    }
    std::vector<Node> rows;
    for (const auto& row : value.rows) {
        std::vector<Node> cells;
        for (const auto& cell : row) {
            cells.push_back(
                el("td")
                    .cls("px-2 py-0.5 border-b border-slate-100 dark:border-slate-700 whitespace-nowrap tabular-nums")
                    .text(cell));
        }
        rows.push_back(el("tr").children(std::move(cells)));
    }
    // With 12 more rows and 3 more columns this reads "… 12 more rows · 3 more columns" in
    // English; with columns alone, "… 3 more columns". When both counts are zero it stays empty
    // and the line is left out below.
    std::string more;
    if (value.more_rows > 0)
        more = "… " + std::to_string(value.more_rows) + " " + t("more rows");
    if (value.more_columns > 0)
        more += (more.empty() ? "… " : " · ") + std::to_string(value.more_columns) + " " + t("more columns");
    return el("div")
        .cls("space-y-1")
        .children(
            // Wide tables scroll inside the bubble; the bubble itself keeps to the pane.
            el("div")
                .cls("answer-table max-w-full overflow-x-auto rounded-lg border border-slate-100 dark:border-slate-600")
                .child(el("table")
                           .cls("text-xs border-collapse")
                           .children(el("thead").child(el("tr").children(std::move(heads))),
                               el("tbody").children(std::move(rows)))),
            more.empty() ? Node() : el("div").cls("text-[10px] text-slate-500 dark:text-slate-400").text(more).build());
}

} // namespace

Node answer_result(const AnswerValue& value)
{
    switch (value.kind) {
    case AnswerValue::Kind::number:
        return el("div")
            .cls("answer-number text-2xl font-semibold tabular-nums text-slate-900 dark:text-white")
            .text(value.text);
    case AnswerValue::Kind::text:
        // pre-wrap keeps the line breaks and runs of spaces of the text, while still wrapping long
        // lines.
        return el("div")
            .cls("answer-text text-sm whitespace-pre-wrap [overflow-wrap:anywhere] text-slate-800 dark:text-gray-100")
            .text(value.text);
    // Leaves the switch for the return below, which gives the function a value on every path. A
    // kind added later without a case of its own would be drawn as a table.
    case AnswerValue::Kind::table:
        break;
    }
    return table_view(value);
}

} // namespace vellora

/*
 * Turns one row of the shared table into page nodes. GridRow builds the tr with its stripe and
 * optional measure listener, then passes the cell properties on to a GridCells child, which reads
 * the texts from the table. Since the cells are a component with properties of their own, a change
 * of stripe alone leaves those properties equal.
 */
#include "components/datagrid/grid_table_rows.h"

namespace vellora {

using framework::el;

framework::Node GridCells::render()
{
    const CellTable& rows = props().rows;
    const std::size_t row = props().row;
    std::vector<framework::Node> tds;
    tds.reserve(rows.row_size(row));
    // The bound is this row's own size, so a short row gets fewer td elements rather than blank
    // ones.
    for (std::size_t column = 0; column < rows.row_size(row); ++column) {
        tds.push_back(
            el("td")
                .cls("px-6 py-3 whitespace-nowrap text-slate-600 dark:text-slate-300 group-hover:text-slate-900 dark:group-hover:text-white")
                .text(std::string(rows.cell(row, column))));
    }
    return framework::fragment(std::move(tds));
}

framework::Node GridRow::render()
{
    auto row = el("tr");
    // An empty handler is not attached, so only rows given one listen for "measure".
    if (props().on_measure)
        std::move(row).on("measure", props().on_measure);
    // on() adds to the element it is called on and hands that same element back: nothing moved.
    return std::move(row) // NOLINT(bugprone-use-after-move)
        .cls(props().odd
                ? framework::Str("group hover:bg-blue-50/50 dark:hover:bg-slate-700/50 transition-colors "
                                 "duration-150 bg-slate-50/50 dark:bg-slate-800/50")
                : framework::Str("group hover:bg-blue-50/50 dark:hover:bg-slate-700/50 transition-colors "
                                 "duration-150 bg-white dark:bg-slate-800"))
        .child(framework::component<GridCells>(props().cells));
}

} // namespace vellora

#include "components/datagrid/data_grid.h"

#include "app_state/shared_state.h"
#include "app_state/translation.h"
#include "components/datagrid/column_widths.h"
#include "components/datagrid/grid_rows.h"
#include "components/datagrid/row_window.h"
#include "components/datagrid/work_progress.h"
#include "components/ui/input.h"
#include "text/placeholders.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <utility>

namespace vellora {

using framework::component;
using framework::el;
using framework::Node;

namespace {

// Rows laid out above and below the view, so a fast scroll finds rows there before the next window
// arrives; and the rows shown before the page has measured a row.
constexpr std::size_t kOverscanRows = 20;
constexpr std::size_t kRowsBeforeMeasuring = 60;
// The window stays put while the view has at least this many of its rows on either side.
constexpr std::size_t kLeastMarginRows = 5;
// The most the window reaches ahead of a fast scroll, in CSS pixels (about 90 rows).
constexpr double kLongestLead = 4000;
// The tallest list the page is given: the page lays out no element much taller than 33 million
// pixels, and a list of a million rows is taller than that.
constexpr double kTallestList = 8'000'000;
// Previews of more rows than this get their search cache built as soon as they arrive.
constexpr std::size_t kRowsPreparedForSearch = 5'000;

std::string pixels(double value) { return "height: " + std::to_string(static_cast<long long>(value)) + "px"; }

} // namespace

void DataGrid::refresh_row_snapshot(const DataPreview& preview)
{
    const auto version = shared_preview().version();
    if (have_snapshot_ && version == snapshot_version_)
        return;
    have_snapshot_ = true;
    snapshot_version_ = version;
    const bool new_rows = rows_generation_ == 0 || rows_ != preview.rows;
    if (preview.rows_in_engine && preview.column_widths.size() == preview.columns.size())
        column_widths_ = preview.column_widths;
    else if (new_rows || column_widths_.size() != preview.columns.size())
        column_widths_ = grid::column_widths(preview.rows, preview.columns.size());
    if (new_rows) {
        // The old rows go once nothing points into them (the row components and the pool let go).
        rows_ = preview.rows;
        ++rows_generation_;
        search_cache_.reset();
        sort_keys_column_.reset();
        sort_keys_.reset();
        whole_table_orders_[0].reset();
        whole_table_orders_[1].reset();
        if (rows_.size() > kRowsPreparedForSearch)
            spawn(prepare_search_in_background(rows_generation_));
    }
}

void DataGrid::set_if_changed(framework::Signal<double>& signal, double value)
{
    if (signal.peek() != value)
        signal.set(value);
}

Node DataGrid::render()
{
    const DataPreview& preview = shared_preview().get();
    refresh_row_snapshot(preview);
    if (preview.rows_in_engine) {
        follow_engine_view(preview);
    } else {
        in_engine_ = false;
        update_row_order(OrderKey{rows_generation_, search_text_.get(),
            grid::SortOrder{sort_column_.get(), sort_ascending_.get()}, preview.columns.size()});
    }

    return el("div")
        .cls("flex flex-col h-full bg-white dark:bg-slate-900")
        .children(toolbar(preview), sheet_picker(),
            preview.error
                ? el("div")
                      .cls("bg-red-50 text-red-700 p-2 text-xs border-b border-red-200")
                      .text("⚠️ " + *preview.error)
                      .build()
                : Node(),
            notice_banner(), body(preview), footer(preview));
}

Node DataGrid::toolbar(const DataPreview& preview)
{
    InputProps search;
    search.class_name = "h-8 text-xs";
    search.placeholder = t("Search data...");
    search.value = search_text_.get();
    search.oninput = [this](const framework::Event& event) { search_text_.set(event.value); };

    return el("div")
        .cls("p-4 font-bold border-b border-slate-200 dark:border-slate-700 flex items-center justify-between dark:text-white gap-4")
        .children(
            el("div")
                .cls("flex items-center gap-4 flex-1")
                .children(el("span")
                              .cls("flex items-center gap-2")
                              .children(el("span").cls("text-lg").text("📊"), framework::text(t("Data"))),
                    el("div").cls("flex-1 max-w-sm").child(component<Input>(std::move(search)))),
            el("div")
                .cls("flex items-center gap-2")
                .children(
                    el("button")
                        .cls("px-3 py-1 bg-blue-600 text-white text-xs rounded hover:bg-blue-700 transition-colors flex-shrink-0 shadow-sm")
                        .on("click", [this](const framework::Event&) { spawn(open_file_flow()); })
                        .text(t("Open File")),
                    preview.columns.empty() || preview.rows_follow
                        ? Node()
                        : el("button")
                              .cls("px-3 py-1 bg-white border border-slate-200 text-slate-600 text-xs rounded hover:bg-slate-50 transition-colors flex-shrink-0 shadow-sm")
                              .on("click", [this](const framework::Event&) { spawn(export_flow()); })
                              .text(t("Export"))
                              .build()));
}

Node DataGrid::notice_banner()
{
    const auto& notice = notice_.get();
    if (!notice)
        return Node();
    switch (notice->kind) {
    case Notice::Kind::Running:
        return el("div").cls("bg-blue-50 text-blue-700 p-2 text-xs border-b border-blue-200").text(t("Exporting..."));
    case Notice::Kind::Succeeded:
        return el("div").cls("bg-green-50 text-green-700 p-2 text-xs border-b border-green-200").text("✓ " + notice->text);
    case Notice::Kind::Failed:
        return el("div").cls("bg-red-50 text-red-700 p-2 text-xs border-b border-red-200").text("⚠️ " + notice->text);
    case Notice::Kind::Cancelled:
        return el("div")
            .cls("bg-amber-50 text-amber-800 dark:bg-amber-900/30 dark:text-amber-200 p-2 text-xs border-b border-amber-200 dark:border-amber-800")
            .attr("data-notice", "cancelled")
            .text(notice->text);
    }
    return Node();
}

Node DataGrid::sheet_picker()
{
    const WorkbookSheets& book = sheets_.get();
    if (book.sheets.size() < 2)
        return Node();
    std::vector<Node> tabs;
    tabs.reserve(book.sheets.size());
    for (std::size_t position = 0; position < book.sheets.size(); ++position) {
        const auto& sheet = book.sheets[position];
        const bool current = static_cast<int>(position) == book.current;
        std::string label = sheet.name;
        if (sheet.hidden)
            label += " (" + t("hidden") + ")";
        tabs.push_back(
            el("button")
                .cls(current
                        ? framework::Str("px-3 py-1 text-xs rounded bg-blue-600 text-white shadow-sm")
                        : framework::Str(
                              "px-3 py-1 text-xs rounded bg-white dark:bg-slate-800 border border-slate-200 dark:border-slate-600 text-slate-600 dark:text-slate-300 hover:bg-slate-50 dark:hover:bg-slate-700 transition-colors"))
                .attr("role", "tab")
                .attr("aria-selected", current ? framework::Str("true") : framework::Str("false"))
                .attr("data-sheet", sheet.name)
                .flag("data-hidden-sheet", sheet.hidden)
                .on("click",
                    [this, position, current](const framework::Event&) {
                        const WorkbookSheets& book = sheets_.peek();
                        if (current || position >= book.sheets.size() || book.path.empty())
                            return;
                        spawn(load_flow(book.path, book.sheets[position].name));
                    })
                .child(el("span")
                           .cls(sheet.hidden ? framework::Str("italic opacity-75") : framework::Str(""))
                           .text(std::move(label))));
    }
    return el("div")
        .cls("px-4 py-2 border-b border-slate-200 dark:border-slate-700 flex items-center gap-2 overflow-x-auto text-xs")
        .attr("data-sheet-picker", "")
        .children(el("span").cls("text-slate-500 dark:text-slate-400 flex-shrink-0").text(t("Sheets")),
            el("div").cls("flex items-center gap-1").attr("role", "tablist").children(std::move(tabs)));
}

Node DataGrid::running_works()
{
    std::vector<Node> shown;
    for (const auto& running : works_.get()) {
        if (!running.shown)
            continue;
        const std::uint64_t id = running.id;
        const std::string label = running.kind == RunningWork::Kind::view ? running.label
            : running.kind == RunningWork::Kind::load
            ? t("Loading...")
            : t("Exporting...");
        shown.push_back(grid::work_progress_view(
            label, running.progress, running.cancelling, [this, id](const framework::Event&) { cancel_work(id); }));
    }
    if (shown.empty())
        return Node();
    return el("div").cls("flex items-center gap-4 min-w-0").attr("data-works", "").children(std::move(shown));
}

void DataGrid::follow_scroll(const framework::Event& event)
{
    // The next step of a scroll is most likely as long as this one: the window leads by it.
    const double from = held_scroll_ ? held_scroll_->top : scroll_top_.peek();
    const ScrollStep step{
        event.scroll_top, event.client_height, std::clamp(event.scroll_top - from, -kLongestLead, kLongestLead)};
    if (!hold_until_rows_arrive(step))
        apply_scroll(step);
}

void DataGrid::apply_scroll(const ScrollStep& step)
{
    held_scroll_.reset();
    scroll_lead_ = step.lead;
    set_if_changed(scroll_top_, step.top);
    set_if_changed(viewport_height_, step.viewport_height);
}

grid::RowWindow DataGrid::window_at(double scroll_top, double viewport_height, double lead) const
{
    const std::size_t visible = visible_count();
    const double row_height = row_height_.peek();
    // The rows of another order or preview are placed afresh; the same rows stay while the view is
    // well inside them.
    const bool same_rows = in_engine_
        ? window_order_number_ == engine_view_.shape.number && !window_order_
        : window_order_ == shown_.visible;
    // A list taller than the page can lay out is laid out shorter, its scroll range standing for
    // the whole list's (see ScrollSpace).
    const grid::ScrollSpace space = grid::scroll_space(visible, row_height, viewport_height, kTallestList);
    return grid::next_row_window(same_rows ? window_ : grid::RowWindow{},
        grid::RowGeometry{space.list_offset(scroll_top), viewport_height, row_height, lead * space.scale()}, visible,
        kOverscanRows, kRowsBeforeMeasuring, kLeastMarginRows);
}

Node DataGrid::body(const DataPreview& preview)
{
    const auto follow_view = [this](const framework::Event& event) { follow_scroll(event); };
    auto container =
        el("div")
            .cls("flex-1 overflow-auto bg-slate-50 dark:bg-slate-900 p-4")
            .on("scroll", follow_view)
            .on("measure", follow_view);
    if (preview.columns.empty()) {
        return std::move(container).child(
            el("div")
                .cls("h-full flex flex-col items-center justify-center text-slate-400 dark:text-slate-500")
                .children(el("div").cls("text-4xl mb-4").text("📁"),
                    el("div").cls("text-lg font-medium").text(t("No Data Loaded")),
                    el("div").cls("text-sm mt-2 opacity-75").text(t("Open a file to start analysis"))));
    }
    return std::move(container).child(table(preview));
}

Node DataGrid::table(const DataPreview& preview)
{
    const auto sort_column = sort_column_.get();
    const bool ascending = sort_ascending_.get();

    std::vector<Node> header_cells;
    header_cells.reserve(preview.columns.size());
    for (std::size_t column = 0; column < preview.columns.size(); ++column) {
        // Wide enough for the column's widest cell (and the cell's padding), wherever it is: only
        // some rows are in the page, and a column sized by those would change width as they scroll.
        const std::size_t widest = column < column_widths_.size() ? column_widths_[column] : 0;
        header_cells.push_back(
            el("th")
                .cls("px-6 py-3 text-left font-semibold text-slate-700 dark:text-slate-200 cursor-pointer hover:bg-slate-100 dark:hover:bg-slate-700 transition-colors select-none group")
                .style(widest > 0 ? "min-width: calc(" + std::to_string(widest) + "ch + 3rem)" : std::string())
                .on("click", [this, column](const framework::Event&) { click_header(column); })
                .child(
                    el("div")
                        .cls("flex items-center gap-1")
                        .children(framework::text(preview.columns[column]),
                            sort_column == column
                                ? el("span").cls("text-blue-500 text-xs").text(ascending ? "▲" : "▼").build()
                                : Node(),
                            el("span")
                                .cls("text-slate-300 dark:text-slate-600 opacity-0 group-hover:opacity-100 text-xs transition-opacity")
                                .text("↕"))));
    }

    // Only the rows in view (and a margin) are in the page; spacer rows stand for the others so
    // the scroll height stays that of the whole table.
    const std::size_t visible = visible_count();
    const double row_height = row_height_.get();
    const double scroll_top = scroll_top_.get();
    const double viewport_height = viewport_height_.get();
    window_ = window_at(scroll_top, viewport_height, scroll_lead_);
    window_order_ = in_engine_ ? nullptr : shown_.visible;
    window_order_number_ = in_engine_ ? engine_view_.shape.number : 0;
    const grid::RowWindow window = window_;
    row_slots_ = grid::recycled_slots(slotted_window_, row_slots_, window, next_row_slot_);
    slotted_window_ = window;
    if (in_engine_)
        want_rows(window.first, window.end);
    const grid::ScrollSpace space = grid::scroll_space(visible, row_height, viewport_height, kTallestList);
    const auto [above, below] = space.spacers(window, scroll_top, space.list_offset(scroll_top));
    const std::string colspan = std::to_string(std::max<std::size_t>(preview.columns.size(), 1));
    const auto spacer = [&](std::string key, double height) {
        return el("tr")
            .key(std::move(key))
            .attr("aria-hidden", "true")
            .child(el("td").attr("colspan", colspan).cls("p-0").style(pixels(height)));
    };

    // Rows are keyed by the element that shows their place in the view (see recycled_slots): a
    // sort or a search keeps every row element where it is (its stripe with it) and a jump keeps
    // them all, and either only rewrites the texts of cells that changed, which the page lays out
    // far faster than rows built anew; a scroll step moves the rows that left at one edge to the
    // other.
    std::vector<Node> body_rows;
    body_rows.reserve(window.end - window.first + 3);
    if (window.first > 0)
        body_rows.push_back(spacer("spacer-above", above));
    for (std::size_t i = window.first; i < window.end; ++i) {
        GridRowProps props{cells_at(i), i % 2 == 1, nullptr};
        // The first row in the page tells its height (with the divider) once.
        if (i == window.first && !(row_height > 0)) {
            props.on_measure = [this](const framework::Event& event) {
                if (event.next_sibling_offset > 0)
                    set_if_changed(row_height_, event.next_sibling_offset);
            };
        }
        body_rows.push_back(
            framework::keyed_component<GridRow>(std::to_string(row_slots_[i - window.first]), std::move(props)));
    }
    if (window.end < visible && row_height > 0)
        body_rows.push_back(spacer("spacer-below", below));
    const bool table_has_rows = in_engine_ ? engine_view_.total_rows > 0 : !shown_.rows.empty();
    if (visible == 0 && table_has_rows) {
        body_rows.push_back(
            el("tr")
                .key("no-match")
                .child(el("td")
                           .attr("colspan", std::to_string(preview.columns.size()))
                           .cls("px-6 py-8 text-center text-slate-400 italic")
                           .text(t("No matching records found"))));
    }

    // The card grows with a table wider than the pane (w-fit, never narrower than the pane), so
    // the pane scrolls sideways to every column instead of the card cutting them off.
    return el("div")
        .cls("bg-white dark:bg-slate-800 rounded-lg shadow-sm border border-slate-200 dark:border-slate-700 overflow-hidden w-fit min-w-full")
        .child(
            el("table")
                .cls("min-w-full text-sm")
                .children(
                    el("thead")
                        .cls("bg-slate-50 dark:bg-slate-900/50 border-b border-slate-200 dark:border-slate-700 sticky top-0 start-0 z-10 isolate backdrop-blur-sm")
                        .child(el("tr").children(std::move(header_cells))),
                    el("tbody").cls("divide-y divide-slate-100 dark:divide-slate-700").children(std::move(body_rows))));
}

Node DataGrid::footer(const DataPreview& preview)
{
    // A table in the engine is counted whole; a preview that holds its rows may hold the first ones.
    const std::size_t held = in_engine_ ? static_cast<std::size_t>(engine_view_.total_rows) : shown_.rows.size();
    const std::size_t visible = visible_count();
    const bool partial = !in_engine_ && preview.total_rows && *preview.total_rows > held;
    std::string counts;
    if (preview.rows_follow) {
        counts = t("Loading...");
    } else if (!partial) {
        counts = visible == held
            ? std::to_string(held) + " " + t("rows")
            : std::to_string(visible) + " / " + std::to_string(held) + " " + t("rows (Filtered)");
    } else if (visible == held) {
        counts = filled(t("{shown} of {total} rows (first rows shown)"),
            {{"shown", std::to_string(held)}, {"total", std::to_string(*preview.total_rows)}});
    } else {
        counts = filled(t("{visible} / {shown} of {total} rows (Filtered, first rows shown)"),
            {{"visible", std::to_string(visible)}, {"shown", std::to_string(held)},
                {"total", std::to_string(*preview.total_rows)}});
    }
    // The preview carries a bounded number of columns; say how many the table has beyond them.
    if (preview.total_columns && *preview.total_columns > preview.columns.size())
        counts += " · " + std::to_string(*preview.total_columns - preview.columns.size()) + " " + t("more columns");
    if (preview.on_cluster)
        counts += " · " + t("computed on the Dask cluster");
    return el("div")
        .cls("p-2 border-t border-slate-200 dark:border-slate-700 bg-slate-50 dark:bg-slate-900 text-xs text-slate-500 dark:text-slate-400 flex justify-between items-center gap-4")
        .children(el("span").text(std::move(counts)), running_works(),
            el("span").text(preview.error ? t("Error") : t("Ready")));
}

void DataGrid::click_header(std::size_t column)
{
    if (sort_column_.peek() == column) {
        sort_ascending_.set(!sort_ascending_.peek());
    } else {
        sort_column_.set(column);
        sort_ascending_.set(true);
    }
}

} // namespace vellora

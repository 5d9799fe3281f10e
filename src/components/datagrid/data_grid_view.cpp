// The grid on a table that lives in the engine: the view (search and sort) is worked out there over
// every row, and the rows in and near the page come in windows as they scroll into view. Every
// answer names its table and view, and one that something newer overtook is dropped.
#include "components/datagrid/data_grid.h"

#include "app_state/translation.h"
#include "components/datagrid/column_widths.h"
#include "components/history/data_steps.h"
#include "framework/sleep.h"
#include "python_engine/table_view.h"

#include <algorithm>
#include <chrono>

namespace vellora {

namespace {

// Rows fetched beyond the page's rows on either side, so that the next steps of a scroll find
// their rows at hand.
constexpr std::size_t kRowsFetchedAround = 150;
// The longest a scroll step waits for its rows before their places are shown without them.
constexpr auto kLongestHold = std::chrono::milliseconds(100);

// The view as the engine works it out: a sort by a column the table does not have sorts nothing.
TableView effective_view(TableView view, std::size_t column_count)
{
    if (!view.sort_column || *view.sort_column >= column_count) {
        view.sort_column.reset();
        view.ascending = true;
    }
    return view;
}

// The rows to fetch for the page's rows `shown` among `row_count`: those and a margin on each side.
std::pair<std::size_t, std::size_t> rows_around(const grid::RowWindow& shown, std::size_t row_count)
{
    const std::size_t first = std::min(shown.first, row_count);
    const std::size_t end = std::min(std::max(shown.end, first + 1), row_count);
    return {first > kRowsFetchedAround ? first - kRowsFetchedAround : 0, std::min(row_count, end + kRowsFetchedAround)};
}

CellTable placeholder_row(std::size_t column_count)
{
    // A no-break space keeps each cell a line tall, so the row is as tall as the rows it stands for.
    CellTable::Builder row;
    row.start_row();
    for (std::size_t column = 0; column < column_count; ++column)
        row.add_cell("\u00a0");
    return row.finish();
}

} // namespace

std::size_t DataGrid::visible_count() const
{
    return in_engine_ ? static_cast<std::size_t>(engine_view_.shape.rows) : shown_.visible->size();
}

GridCellsProps DataGrid::cells_at(std::size_t place) const
{
    if (!in_engine_)
        return {shown_.rows, (*shown_.visible)[place]};
    if (window_view_ == engine_view_.shape.number && place >= window_first_ &&
        place - window_first_ < window_rows_.size())
        return {window_rows_, place - window_first_};
    return {placeholder_, 0};
}

void DataGrid::follow_engine_view(const DataPreview& preview)
{
    const TableStamp& stamp = shown_table();
    if (!in_engine_ || engine_view_.stamp != stamp) {
        // A new table: its first rows stand in table order until its view is worked out.
        in_engine_ = true;
        engine_view_ =
            EngineView{stamp, TableView{}, preview.view_shape, preview.total_rows.value_or(preview.rows.size())};
        if (engine_view_.shape.number == 0)
            engine_view_.shape.rows = preview.rows.size();
        window_rows_ = preview.rows;
        window_first_ = 0;
        window_view_ = engine_view_.shape.number;
        rows_wanted_.reset();
        view_wanted_.reset();
        if (view_work_)
            view_work_->cancel();
        if (placeholder_.empty() || placeholder_.row_size(0) != preview.columns.size())
            placeholder_ = placeholder_row(preview.columns.size());
    }

    const TableView wanted = effective_view(
        TableView{search_text_.get(), sort_column_.get(), sort_ascending_.get()}, preview.columns.size());
    const bool known = engine_view_.shape.number != 0;
    if (known && wanted == engine_view_.view) {
        // Back to the view on screen (a search typed and taken back): the one under way is moot.
        if (view_wanted_) {
            view_wanted_.reset();
            if (view_work_)
                view_work_->cancel();
        }
        return;
    }
    if (view_wanted_ == wanted)
        return;
    // A newer view (the next keystroke) supersedes the one under way.
    if (view_work_)
        view_work_->cancel();
    view_wanted_ = wanted;
    if (!setting_view_) {
        setting_view_ = true;
        spawn(set_views_in_engine());
    }
}

framework::Task<void> DataGrid::set_views_in_engine()
{
    const RunningFlag running{setting_view_};
    while (view_wanted_ && in_engine_) {
        const TableView view = *view_wanted_;
        const TableStamp stamp = engine_view_.stamp;
        auto work = std::make_shared<LongWork>();
        view_work_ = work;
        const std::uint64_t id =
            begin_work(RunningWork::Kind::view, work, view.search.empty() ? t("Sorting...") : t("Searching..."));
        ViewAnswer answer = co_await set_table_view(stamp.change, view, work);
        end_work(id);
        if (view_work_ == work)
            view_work_.reset();
        if (engine_view_.stamp != stamp)
            continue; // another table came meanwhile, with a view of its own to work out
        switch (answer.status) {
        case ViewAnswer::Status::shown: {
            // The rows where the page is come with the view, so the footer and the rows change in
            // one paint rather than the rows going blank until their window arrives.
            const auto [from, to] = rows_around(window_, static_cast<std::size_t>(answer.shape.rows));
            ViewWindow rows = co_await fetch_view_window(stamp.change, answer.shape.number, from, to - from);
            if (engine_view_.stamp != stamp)
                continue;
            engine_view_.view = view;
            engine_view_.shape = answer.shape;
            engine_view_.total_rows = answer.total_rows;
            const bool have_rows = rows.status == ViewWindow::Status::rows && rows.view == answer.shape.number;
            window_rows_ = have_rows ? std::move(rows.rows) : CellTable();
            window_first_ = have_rows ? static_cast<std::size_t>(rows.first) : 0;
            window_view_ = answer.shape.number;
            rows_wanted_.reset();
            if (view_wanted_ == view)
                view_wanted_.reset();
            invalidate();
            break;
        }
        case ViewAnswer::Status::cancelled:
            // Cancelled by the user, not by a newer view: the view on screen stays, and the search
            // box and header show it again.
            if (view_wanted_ == view) {
                view_wanted_.reset();
                if (engine_view_.shape.number != 0)
                    show_grid_view(engine_view_.view);
            }
            break;
        case ViewAnswer::Status::stale:
            // The engine holds a newer table than the one shown; its state is on its way, and its
            // view is asked for once it is shown.
            co_return;
        case ViewAnswer::Status::failed:
            // The view on screen stays, and the search box and header show it again: asking for the
            // failed view again would only fail again.
            if (view_wanted_ == view) {
                view_wanted_.reset();
                if (engine_view_.shape.number != 0)
                    show_grid_view(engine_view_.view);
            }
            show_notice(Notice::Kind::Failed, std::move(answer.error), next_notice_id_++);
            co_return;
        }
    }
}

bool DataGrid::rows_at_hand(std::size_t first, std::size_t end) const
{
    return first >= end ||
        (window_view_ == engine_view_.shape.number && first >= window_first_ &&
            end <= window_first_ + window_rows_.size());
}

void DataGrid::want_rows(std::size_t first, std::size_t end)
{
    const ViewShape& shape = engine_view_.shape;
    if (shape.number == 0 || rows_at_hand(first, end))
        return;
    rows_wanted_ = rows_around(grid::RowWindow{first, end}, static_cast<std::size_t>(shape.rows));
    if (!fetching_rows_) {
        fetching_rows_ = true;
        spawn(fetch_windows());
    }
}

framework::Task<void> DataGrid::fetch_windows()
{
    const RunningFlag running{fetching_rows_};
    while (rows_wanted_ && in_engine_) {
        const auto [from, to] = *rows_wanted_;
        rows_wanted_.reset();
        const TableStamp stamp = engine_view_.stamp;
        const std::uint64_t number = engine_view_.shape.number;
        ViewWindow window = co_await fetch_view_window(stamp.change, number, from, to - from);
        // A window of a table or view that something newer replaced meanwhile is dropped.
        if (window.status != ViewWindow::Status::rows || engine_view_.stamp != stamp ||
            engine_view_.shape.number != window.view)
            continue;
        // Columns widen to the widest cell that came into view and never narrow, so the rows already
        // seen keep their places.
        const auto widths = grid::column_widths(window.rows, column_widths_.size());
        for (std::size_t column = 0; column < widths.size(); ++column)
            column_widths_[column] = std::max(column_widths_[column], widths[column]);
        window_rows_ = std::move(window.rows);
        window_first_ = static_cast<std::size_t>(window.first);
        window_view_ = window.view;
        if (held_scroll_) {
            const grid::RowWindow held = window_at(held_scroll_->top, held_scroll_->viewport_height, held_scroll_->lead);
            if (rows_at_hand(held.first, held.end))
                apply_scroll(*held_scroll_);
        }
        invalidate();
    }
}

bool DataGrid::hold_until_rows_arrive(const ScrollStep& step)
{
    if (!in_engine_ || engine_view_.shape.number == 0 || !(row_height_.peek() > 0))
        return false;
    const grid::RowWindow window = window_at(step.top, step.viewport_height, step.lead);
    if (rows_at_hand(window.first, window.end))
        return false;
    const bool holding = held_scroll_.has_value();
    held_scroll_ = step;
    want_rows(window.first, window.end);
    if (!holding)
        spawn(release_held_scroll(++hold_number_));
    return true;
}

framework::Task<void> DataGrid::release_held_scroll(std::uint64_t hold)
{
    // An engine busy with other work (a run, a long search) answers late: the rows' places are
    // shown meanwhile, blank until their window comes.
    co_await framework::sleep_for(kLongestHold);
    if (held_scroll_ && hold_number_ == hold)
        apply_scroll(*held_scroll_);
}

} // namespace vellora

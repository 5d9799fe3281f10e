#pragma once

#include "app_state/grid_view.h"
#include "components/datagrid/grid_rows.h"
#include "components/datagrid/grid_table_rows.h"
#include "components/datagrid/loaded_workbook.h"
#include "components/datagrid/row_window.h"
#include "framework/component.h"
#include "framework/signal.h"
#include "framework/task.h"
#include "python_engine/long_work.h"
#include "python_engine/table_state.h"
#include "python_engine/workbook_sheets.h"
#include "records/records.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellora {

// The middle pane: the shared preview as a table that the search box narrows and a header click
// sorts, with the open-file and export flows behind the toolbar's buttons. A preview whose rows
// live in the engine (every table the program loads) is a window on the engine's table: the
// engine searches and sorts every row, and the grid asks it for the rows that come into view.
// A preview that holds its rows (a caller's own) is searched and sorted here.
class DataGrid : public framework::Component {
public:
    framework::Node render() override;

private:
    // How the last export went (or that a load was cancelled), shown under the toolbar until it
    // is dismissed.
    struct Notice {
        enum class Kind { Running, Succeeded, Failed, Cancelled };
        Kind kind = Kind::Running;
        std::string text;
        std::uint64_t id = 0;
        bool operator==(const Notice&) const = default;
    };

    // The rows in display order for one preview, search text and sort order.
    struct OrderKey {
        std::uint64_t rows_generation = 0;
        std::string search;
        grid::SortOrder order;
        std::size_t column_count = 0;
        bool operator==(const OrderKey&) const = default;
    };
    struct RowOrder {
        OrderKey key;
        CellTable rows;
        std::shared_ptr<const std::vector<std::size_t>> visible;
    };
    // What a background ordering hands back: the order and the caches it built on the way.
    struct OrderResult {
        RowOrder order;
        std::shared_ptr<const grid::SearchCache> search_cache;
        std::shared_ptr<const grid::SortKeys> sort_keys;
    };

    // A load or an export under way. From a moment after its start the status area shows its
    // progress and a Cancel button.
    struct RunningWork {
        enum class Kind { load, save, view };
        std::uint64_t id = 0;
        Kind kind = Kind::load;
        std::shared_ptr<LongWork> work;
        bool shown = false;
        bool cancelling = false;
        std::string label; // for a view: what is worked out
        LongWork::Progress progress;
        bool operator==(const RunningWork&) const = default;
    };

    // Clears a "running" flag however the task holding it ends (a failed allocation on the pool
    // included), so that the next request may start another.
    struct RunningFlag {
        bool& running;
        ~RunningFlag() { running = false; }
    };

    framework::Node toolbar(const DataPreview& preview);
    framework::Node sheet_picker();
    framework::Node running_works();
    framework::Node notice_banner();
    framework::Node body(const DataPreview& preview);
    framework::Node table(const DataPreview& preview);
    framework::Node footer(const DataPreview& preview);

    void click_header(std::size_t column);
    void refresh_row_snapshot(const DataPreview& preview);
    // The rows in display order and the cells of the one at place `place` among them.
    std::size_t visible_count() const;
    GridCellsProps cells_at(std::size_t place) const;

    // The engine's view of a table whose rows live there (data_grid_view.cpp): the view asked for
    // is worked out there, one at a time, a newer one cancelling the one under way; the rows in
    // and near the page are asked for as they come into view.
    void follow_engine_view(const DataPreview& preview);
    framework::Task<void> set_views_in_engine();
    bool rows_at_hand(std::size_t first, std::size_t end) const;
    void want_rows(std::size_t first, std::size_t end);
    framework::Task<void> fetch_windows();

    // Row order (data_grid_order.cpp): computed here when it is quick, otherwise on the pool with
    // only the newest request's result applied; meanwhile the last order of the same rows stays.
    void update_row_order(const OrderKey& key);
    static OrderResult compute_order(OrderKey key, CellTable rows,
        std::shared_ptr<const grid::SearchCache> search_cache, std::shared_ptr<const grid::SortKeys> sort_keys);
    void keep_caches(const OrderResult& result);
    framework::Task<void> order_rows_in_background();
    framework::Task<void> prepare_search_in_background(std::uint64_t rows_generation);

    // Page geometry, from the scroll and measure events. A step of a scroll into rows of the
    // engine's table that are not at hand is held until their window arrives (for at most a moment),
    // so the page takes the rows in one change instead of blank rows first and the cells after.
    struct ScrollStep {
        double top = 0;
        double viewport_height = 0;
        double lead = 0; // how far the step went (signed): the window reaches as far ahead
    };
    void follow_scroll(const framework::Event& event);
    void apply_scroll(const ScrollStep& step);
    bool hold_until_rows_arrive(const ScrollStep& step);
    framework::Task<void> release_held_scroll(std::uint64_t hold);
    // The rows the page holds when scrolled to `scroll_top` (see grid::next_row_window).
    grid::RowWindow window_at(double scroll_top, double viewport_height, double lead) const;
    void set_if_changed(framework::Signal<double>& signal, double value);

    // The open-file and export flows (data_grid_flows.cpp).
    framework::Task<void> open_file_flow();
    framework::Task<void> export_flow();
    // Loads `path` (its worksheet `sheet` when given) with progress; the open-file flow and the
    // sheet picker both load through here.
    framework::Task<void> load_flow(std::string path, std::optional<std::string> sheet);
    std::uint64_t begin_work(RunningWork::Kind kind, std::shared_ptr<LongWork> work, std::string label = {});
    void end_work(std::uint64_t id);
    void cancel_work(std::uint64_t id);
    framework::Task<void> watch_work(std::uint64_t id);
    void show_notice(Notice::Kind kind, std::string text, std::uint64_t id);
    framework::Task<void> dismiss_notice_later(std::uint64_t id);

    // Local state: kept for as long as the grid is mounted, across new previews.
    // The search and sort are the process-wide grid view, which undo and redo bring back.
    framework::Signal<std::string>& search_text_ = grid_search_text();
    framework::Signal<std::optional<std::size_t>>& sort_column_ = grid_sort_column();
    framework::Signal<bool>& sort_ascending_ = grid_sort_ascending();
    framework::Signal<std::optional<Notice>> notice_;
    std::uint64_t next_notice_id_ = 1;
    framework::Signal<std::vector<RunningWork>> works_;
    std::uint64_t next_work_id_ = 1;
    // The worksheets of the loaded workbook and the file they are in (none for other files).
    framework::Signal<WorkbookSheets>& sheets_ = loaded_workbook();

    // Where the body is scrolled, how tall its view is, and the height of one data row as the
    // page measured it (0 until then).
    framework::Signal<double> scroll_top_{0};
    framework::Signal<double> viewport_height_{0};
    framework::Signal<double> row_height_{0};
    // How far the last scroll step went (signed): the window reaches as far ahead.
    double scroll_lead_ = 0;
    // The scroll step waiting for its rows, and the number of the hold it belongs to.
    std::optional<ScrollStep> held_scroll_;
    std::uint64_t hold_number_ = 0;
    // The rows in the page, [first, end) of the order they were placed for.
    grid::RowWindow window_;
    std::shared_ptr<const std::vector<std::size_t>> window_order_;
    std::uint64_t window_order_number_ = 0;
    // The element each row of `slotted_window_` is shown in (see grid::recycled_slots).
    grid::RowWindow slotted_window_;
    std::vector<std::size_t> row_slots_;
    std::size_t next_row_slot_ = 0;

    // The preview's rows, shared with the row components and the pool; taken anew when the
    // preview's rows change, together with what searching and sorting them needs. Sort keys are
    // kept for the sort column only.
    std::uint64_t snapshot_version_ = 0;
    bool have_snapshot_ = false;
    std::uint64_t rows_generation_ = 0;
    CellTable rows_;
    std::shared_ptr<const grid::SearchCache> search_cache_;
    std::optional<std::size_t> sort_keys_column_;
    // The display width of each column's widest cell: the columns are this wide from the start.
    std::vector<std::size_t> column_widths_;
    std::shared_ptr<const grid::SortKeys> sort_keys_;
    // The whole table (no search) sorted by that column, ascending [1] and descending [0], once
    // shown: flipping the direction back and forth shows them again without a pass over the rows.
    std::shared_ptr<const std::vector<std::size_t>> whole_table_orders_[2];

    // The order on screen, the newest one asked for while a background ordering runs, and
    // whether one runs.
    RowOrder shown_;
    std::optional<OrderKey> wanted_;
    bool ordering_ = false;

    // For a table in the engine: the view on screen (its table, what it searches and sorts, and
    // its number and rows in the engine), the view asked for while one is worked out, and whether
    // one is.
    struct EngineView {
        TableStamp stamp;
        TableView view;
        ViewShape shape;
        std::uint64_t total_rows = 0;
    };
    EngineView engine_view_;
    bool in_engine_ = false;
    std::optional<TableView> view_wanted_;
    bool setting_view_ = false;
    std::shared_ptr<LongWork> view_work_;
    // The rows of view `window_view_` at hand, from place `window_first_`; the range asked for
    // next while a window is on its way, and whether one is.
    CellTable window_rows_;
    std::size_t window_first_ = 0;
    std::uint64_t window_view_ = 0;
    std::optional<std::pair<std::size_t, std::size_t>> rows_wanted_;
    bool fetching_rows_ = false;
    // A row of empty cells, standing for a row whose window is on its way.
    CellTable placeholder_;
};

} // namespace vellora

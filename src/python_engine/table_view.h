#pragma once

#include "framework/task.h"
#include "python_engine/long_work.h"
#include "records/cell_table.h"
#include "records/table_view.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vellora {

// The grid's view of the engine's current table. The engine keeps the view beside the table's
// step: set_table_view works out a search and a sort over every row, and fetch_view_window reads
// rows of the view as the grid scrolls to them. Both name the table by its change (TableStamp)
// and a window its view by number, so an answer about a table or view that something newer
// replaced comes back `stale`, without rows, and the grid keeps what it shows.

struct ViewAnswer {
    enum class Status { shown, stale, cancelled, failed };
    Status status = Status::failed;
    ViewShape shape;
    std::uint64_t total_rows = 0;
    std::string error; // for `failed`, in the words the user reads
};

// Makes `view` the view of the table of change `change`, with its progress in `work`; a cancel
// through `work` leaves the view before.
framework::Task<ViewAnswer> set_table_view(std::uint64_t change, TableView view, std::shared_ptr<LongWork> work);

struct ViewWindow {
    enum class Status { rows, stale, failed };
    Status status = Status::failed;
    std::uint64_t view = 0;
    std::uint64_t first = 0;
    ViewShape shape;
    std::uint64_t total_rows = 0;
    CellTable rows; // rows [first, first + rows.size()) of the view
    std::string error;
};

// Rows [first, first + count) of view `view` of the table of change `change`; fewer past the end.
framework::Task<ViewWindow> fetch_view_window(
    std::uint64_t change, std::uint64_t view, std::size_t first, std::size_t count);

namespace blocking {

ViewAnswer set_table_view(std::uint64_t change, const TableView& view, const std::shared_ptr<LongWork>& work);
ViewWindow fetch_view_window(std::uint64_t change, std::uint64_t view, std::size_t first, std::size_t count);

} // namespace blocking

} // namespace vellora

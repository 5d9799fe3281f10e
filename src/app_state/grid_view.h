#pragma once

#include "framework/signal.h"
#include "records/table_view.h"

#include <cstddef>
#include <optional>
#include <string>

namespace vellora {

// How the grid shows the table: its search text and the column it sorts by. Process-wide, so that
// going back to an earlier table can bring back the view the user had of it. Main thread only.
using GridView = TableView;

framework::Signal<std::string>& grid_search_text();
framework::Signal<std::optional<std::size_t>>& grid_sort_column();
framework::Signal<bool>& grid_sort_ascending();

GridView current_grid_view();
void show_grid_view(const GridView& view);

} // namespace vellora

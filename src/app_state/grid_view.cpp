/*
 * Keeps the grid's search text, sort column and sort direction in three separate signals, and
 * gathers them into one value or spreads such a value back over them.
 */
#include "app_state/grid_view.h"

namespace vellora {

framework::Signal<std::string>& grid_search_text()
{
    static auto* search = new framework::Signal<std::string>(std::string());
    return *search;
}

framework::Signal<std::optional<std::size_t>>& grid_sort_column()
{
    static auto* column = new framework::Signal<std::optional<std::size_t>>(std::nullopt);
    return *column;
}

framework::Signal<bool>& grid_sort_ascending()
{
    static auto* ascending = new framework::Signal<bool>(true);
    return *ascending;
}

GridView current_grid_view()
{
    return GridView{grid_search_text().peek(), grid_sort_column().peek(), grid_sort_ascending().peek()};
}

void show_grid_view(const GridView& view)
{
    // Three sets, not one step: between them the signals hold a mix of two views.
    grid_search_text().set(view.search);
    grid_sort_column().set(view.sort_column);
    grid_sort_ascending().set(view.ascending);
}

} // namespace vellora

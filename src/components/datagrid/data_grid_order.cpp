// The order of the grid's rows: search and sort over the whole preview, on the pool when the
// preview is large, with per-preview caches for searching and for sorting the sort column.
#include "components/datagrid/data_grid.h"

#include "framework/run_blocking.h"

#include <numeric>

namespace vellora {

namespace {

// Up to this many cells a search or a sort takes well under a frame, so it is done at once.
constexpr std::size_t kCellsOrderedAtOnce = 20'000;

std::size_t cell_count(const CellTable& rows)
{
    std::size_t cells = 0;
    for (std::size_t row = 0; row < rows.size() && cells <= kCellsOrderedAtOnce; ++row)
        cells += rows.row_size(row);
    return cells;
}

bool sorts(const grid::SortOrder& order, std::size_t column_count)
{
    return order.column && *order.column < column_count;
}

} // namespace

DataGrid::OrderResult DataGrid::compute_order(OrderKey key, CellTable rows,
    std::shared_ptr<const grid::SearchCache> search_cache, std::shared_ptr<const grid::SortKeys> sort_keys)
{
    if (!key.search.empty() && !search_cache)
        search_cache = std::make_shared<const grid::SearchCache>(grid::search_cache(rows));
    if (sorts(key.order, key.column_count) && !sort_keys)
        sort_keys = std::make_shared<const grid::SortKeys>(grid::sort_keys_with_order(rows, *key.order.column));

    const grid::RowCaches caches{search_cache.get(), sorts(key.order, key.column_count) ? sort_keys.get() : nullptr};
    auto visible = std::make_shared<const std::vector<std::size_t>>(
        grid::visible_rows(rows, key.column_count, key.search, key.order, caches));
    OrderResult result;
    result.order = RowOrder{std::move(key), std::move(rows), std::move(visible)};
    result.search_cache = std::move(search_cache);
    result.sort_keys = std::move(sort_keys);
    return result;
}

void DataGrid::keep_caches(const OrderResult& result)
{
    const OrderKey& key = result.order.key;
    if (key.rows_generation != rows_generation_)
        return;
    if (result.search_cache && !search_cache_)
        search_cache_ = result.search_cache;
    if (result.sort_keys && sorts(key.order, key.column_count)) {
        if (result.sort_keys != sort_keys_) {
            whole_table_orders_[0].reset();
            whole_table_orders_[1].reset();
        }
        sort_keys_column_ = key.order.column;
        sort_keys_ = result.sort_keys;
        if (key.search.empty())
            whole_table_orders_[key.order.ascending ? 1 : 0] = result.order.visible;
    }
}

void DataGrid::update_row_order(const OrderKey& key)
{
    if (shown_.key == key && shown_.visible) {
        wanted_.reset();
        return;
    }
    const auto cached_keys = [&]() -> std::shared_ptr<const grid::SortKeys> {
        if (sorts(key.order, key.column_count) && sort_keys_column_ == key.order.column)
            return sort_keys_;
        return nullptr;
    };
    const bool identity = key.search.empty() && !sorts(key.order, key.column_count);
    const auto keys = cached_keys();
    if (keys && key.search.empty()) {
        if (const auto& known = whole_table_orders_[key.order.ascending ? 1 : 0]) {
            shown_ = RowOrder{key, rows_, known};
            wanted_.reset();
            return;
        }
    }
    // The whole table in an order read off the sort column's kept ascending order (flipping the
    // direction) is one pass over the rows: the rows change in the same batch as the indicator.
    const bool known_order = key.search.empty() && keys && keys->ascending.size() == rows_.size();
    if (identity || known_order || cell_count(rows_) <= kCellsOrderedAtOnce) {
        auto result = compute_order(key, rows_, search_cache_, keys);
        keep_caches(result);
        shown_ = std::move(result.order);
        wanted_.reset();
        return;
    }

    wanted_ = key;
    if (!ordering_) {
        ordering_ = true;
        spawn(order_rows_in_background());
    }
    // Until the result is there the last order of these rows stays on screen; rows of an earlier
    // preview give way to the new ones in their own order.
    if (!shown_.visible || shown_.key.rows_generation != rows_generation_) {
        std::vector<std::size_t> identity_order(rows_.size());
        std::iota(identity_order.begin(), identity_order.end(), std::size_t{0});
        shown_ = RowOrder{OrderKey{rows_generation_, std::string(), grid::SortOrder{}, key.column_count}, rows_,
            std::make_shared<const std::vector<std::size_t>>(std::move(identity_order))};
    }
}

framework::Task<void> DataGrid::order_rows_in_background()
{
    const RunningFlag running{ordering_};
    while (wanted_ && wanted_->rows_generation == rows_generation_) {
        OrderKey key = *wanted_;
        std::shared_ptr<const grid::SortKeys> keys;
        if (sorts(key.order, key.column_count) && sort_keys_column_ == key.order.column)
            keys = sort_keys_;
        auto call = framework::run_blocking(
            [key = std::move(key), rows = rows_, search = search_cache_, keys = std::move(keys)]() mutable {
                return compute_order(std::move(key), std::move(rows), std::move(search), std::move(keys));
            });
        OrderResult result = co_await call;
        keep_caches(result);
        // Only the newest request's result is shown; an older one only leaves its caches.
        if (wanted_ && *wanted_ == result.order.key) {
            shown_ = std::move(result.order);
            wanted_.reset();
            invalidate();
        }
    }
}

framework::Task<void> DataGrid::prepare_search_in_background(std::uint64_t rows_generation)
{
    auto call = framework::run_blocking(
        [rows = rows_] { return std::make_shared<const grid::SearchCache>(grid::search_cache(rows)); });
    auto cache = co_await call;
    if (rows_generation == rows_generation_ && !search_cache_)
        search_cache_ = std::move(cache);
}

} // namespace vellora

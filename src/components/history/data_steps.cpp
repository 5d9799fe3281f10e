#include "components/history/data_steps.h"

#include "app_state/grid_view.h"
#include "app_state/shared_state.h"
#include "components/datagrid/loaded_workbook.h"
#include "framework/executor.h"
#include "framework/thread_check.h"
#include "python_engine/table_steps.h"

#include <algorithm>
#include <cstdint>
#include <map>

namespace vellora {

namespace {

// The grid's view of each kept table, by step, as the user left it.
std::map<std::uint64_t, GridView>& views()
{
    static auto* kept = new std::map<std::uint64_t, GridView>();
    return *kept;
}

TableStamp& shown()
{
    static TableStamp stamp;
    return stamp;
}

bool moving = false;

void remember_view_of_current_step()
{
    const DataHistory& history = data_history().peek();
    if (history.position < history.steps.size())
        views()[history.steps[history.position].id] = current_grid_view();
}

void forget_views_of_dropped_steps(const DataHistory& history)
{
    std::erase_if(views(), [&history](const auto& entry) {
        return std::none_of(history.steps.begin(), history.steps.end(), [&entry](const DataStep& step) {
            return step.id == entry.first;
        });
    });
}

framework::Task<void> show_moved_data(framework::Task<TableState> moving_call)
{
    TableState state = co_await std::move(moving_call);
    show_table_state(std::move(state), true);
    moving = false;
}

} // namespace

framework::Signal<DataHistory>& data_history()
{
    static auto* history = new framework::Signal<DataHistory>(DataHistory{});
    return *history;
}

const TableStamp& shown_table()
{
    VELLORA_EXPECT_MAIN_THREAD();
    return shown();
}

bool show_table_state(TableState state, bool restore_view)
{
    VELLORA_EXPECT_MAIN_THREAD();
    if (state.stamp.change == 0 || state.stamp.change < shown().change)
        return false;
    remember_view_of_current_step();
    shown() = state.stamp;
    loaded_workbook().set(std::move(state.sheets));
    shared_preview().set(std::move(state.preview));
    if (restore_view && state.history.position < state.history.steps.size()) {
        const auto view = views().find(state.history.steps[state.history.position].id);
        if (view != views().end())
            show_grid_view(view->second);
    }
    forget_views_of_dropped_steps(state.history);
    data_history().set(std::move(state.history));
    return true;
}

framework::Task<void> move_data(HistoryMove move)
{
    if (moving)
        co_return;
    moving = true;
    auto showing = show_moved_data(move_table(move));
    co_await std::move(showing);
}

framework::Task<void> go_back_to_step(std::uint64_t id)
{
    if (moving)
        co_return;
    moving = true;
    auto showing = show_moved_data(move_table_to(id));
    co_await std::move(showing);
}

} // namespace vellora

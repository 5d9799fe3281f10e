#include "components/history/data_steps.h"

#include "app_state/grid_view.h"
#include "app_state/shared_state.h"
#include "components/datagrid/loaded_workbook.h"
#include "python_engine/bridge.h"
#include "python_engine/code_runs_under_way.h"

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

bool moving = false;

// A run of code works on the table it found when it started and records its outcome on top of
// the history when it ends: a move made meanwhile would be silently overtaken by that outcome.
bool may_move() { return !moving && code_runs_under_way().peek() == 0; }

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

} // namespace

// Shows the table the history arrived at, with its grid view, and ends the move.
static framework::Task<void> show_moved_data(DataHistory history);

framework::Signal<DataHistory>& data_history()
{
    static auto* history = new framework::Signal<DataHistory>(DataHistory{});
    return *history;
}

framework::Task<void> note_data_change()
{
    remember_view_of_current_step();
    DataHistory history = co_await move_in_history(HistoryMove::stay);
    forget_views_of_dropped_steps(history);
    data_history().set(std::move(history));
}

framework::Task<void> move_data(HistoryMove move)
{
    if (!may_move())
        co_return;
    moving = true;
    remember_view_of_current_step();
    DataHistory history = co_await move_in_history(move);
    auto showing = show_moved_data(std::move(history));
    co_await std::move(showing);
}

framework::Task<void> go_back_to_step(std::uint64_t id)
{
    if (!may_move())
        co_return;
    moving = true;
    remember_view_of_current_step();
    DataHistory history = co_await go_to_step(id);
    auto showing = show_moved_data(std::move(history));
    co_await std::move(showing);
}

static framework::Task<void> show_moved_data(DataHistory history)
{
    DataPreview preview = co_await fetch_current_preview();
    // The table moved to may come from another sheet of the workbook, or from another file.
    loaded_workbook().set(co_await fetch_workbook_sheets());
    shared_preview().set(std::move(preview));
    if (history.position < history.steps.size()) {
        const auto view = views().find(history.steps[history.position].id);
        if (view != views().end())
            show_grid_view(view->second);
    }
    forget_views_of_dropped_steps(history);
    data_history().set(std::move(history));
    moving = false;
}

} // namespace vellora

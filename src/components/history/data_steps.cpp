/*
 * Applies the engine's answers to the signals behind the grid, the sheets and the steps list.
 * move_data and go_back_to_step start an engine call, show_moved_data awaits its answer, and
 * show_table_state checks the stamp before it publishes anything. The stamp and the flag for a
 * running move are shared by all of them.
 */
#include "components/history/data_steps.h"

#include "app_state/grid_view.h"
#include "app_state/shared_state.h"
#include "components/datagrid/loaded_workbook.h"
#include "framework/executor.h"
#include "framework/thread_check.h"
#include "python_engine/table_steps.h"

#include <cstdint>

namespace vellora {

namespace {

TableStamp& shown()
{
    static TableStamp stamp;
    return stamp;
}

// Set before the engine call is made and cleared once its answer has been handled, even if that
// answer was dropped as outdated.
bool moving = false;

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
    // An equal change number passes: with 7 shown, 6 is dropped while 7 and 8 are applied.
    if (state.stamp.change == 0 || state.stamp.change < shown().change)
        return false;
    // The stamp is stored before the signals are set, so code that reacts to them already reads
    // the new one from shown_table().
    shown() = state.stamp;
    loaded_workbook().set(std::move(state.sheets));
    // The engine keeps each step's view: the one it hands back is the view the user left it with.
    if (restore_view && state.stamp.step != 0)
        show_grid_view(state.view);
    shared_preview().set(std::move(state.preview));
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

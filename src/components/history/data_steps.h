#pragma once

#include "framework/signal.h"
#include "framework/task.h"
#include "python_engine/data_history.h"
#include "python_engine/table_state.h"

#include <cstdint>

namespace vellora {

// The interface's side of the engine's one current table: the stamp of the table shown, and the
// one place where what the engine answers becomes what the grid, the sheets strip and the steps
// list show. Every answer applied goes through show_table_state, which drops one that something
// newer overtook, so the interface shows exactly the table the engine holds once all answers are
// in. Main thread only.

// Where the loaded data stands among its kept tables, as the engine last told.
framework::Signal<DataHistory>& data_history();

// The stamp of the table shown: the newest answer applied (zero before the first).
const TableStamp& shown_table();

// Shows `state` (preview, sheets, history) unless an answer with a newer change was shown; one
// without a stamp is never shown. With `restore_view`, the grid takes the search and sort the
// user left the arrived step with (an undo or redo), which the engine keeps. True when shown.
bool show_table_state(TableState state, bool restore_view = false);

// Undo or redo: the engine goes one step, the grid shows that table with the search and sort the
// user left it with. A move asked while another is under way is dropped; a run of code under way
// then finds its table gone and is not applied.
framework::Task<void> move_data(HistoryMove move);

// As move_data, to the step `id` ("go back to here").
framework::Task<void> go_back_to_step(std::uint64_t id);

} // namespace vellora

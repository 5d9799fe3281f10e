#pragma once

#include "framework/signal.h"
#include "framework/task.h"
#include "python_engine/data_history.h"

#include <cstdint>

namespace vellora {

// Where the loaded data stands among its kept tables, as the engine last told. Main thread only.
framework::Signal<DataHistory>& data_history();

// To be awaited once a change to the loaded data shows in the grid (a load, a run that changed
// the table): reads the history anew and remembers the grid's view of the table left behind.
framework::Task<void> note_data_change();

// Undo or redo: the engine goes one step, the grid shows that table with the search and sort the
// user left it with. A move asked while another is under way, or while code runs on the data, is
// dropped.
framework::Task<void> move_data(HistoryMove move);

// As move_data, to the step `id` ("go back to here").
framework::Task<void> go_back_to_step(std::uint64_t id);

} // namespace vellora

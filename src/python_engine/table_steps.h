#pragma once

#include "framework/task.h"
#include "python_engine/bridge.h"
#include "python_engine/long_work.h"
#include "python_engine/table_state.h"
#include "records/records.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vellora {

// The calls through which the interface changes and reads the engine's current table. The engine
// owns that table as a numbered step: every load, run, undo and redo makes or moves to a step
// under one lock, and counts one more change. Each call answers in one piece with the step and
// change it describes, so the interface can drop an answer that something newer overtook.
//
// A load or a run can be stopped (LongWork::cancel, interrupt_python_code) only while the file is
// read or the code runs. Making the new step current comes after the stop is withdrawn, in one
// operation the stop cannot enter: a load or run reported as cancelled or stopped changed nothing,
// and one reported as done is the current table.

// How an open with progress ended: `loaded` with the new table's state; `failed` with the state
// of the failed open, which the engine made current (no table; the preview carries the failure
// text of load_data_file) — with a zero stamp when the engine could not be reached at all; or
// `cancelled`, with nothing changed.
struct OpenOutcome {
    enum class Status { loaded, cancelled, failed };
    Status status = Status::failed;
    TableState state;
};

// How many of a table's first rows come with every state: the first screen of a tall window, with
// the grid's margins. The grid asks for other rows through table_view.h.
constexpr std::size_t first_screen_rows = 200;

// Opens the worksheet `sheet` of a workbook (the first one when none) or any data file, with its
// progress recorded in `work`.
framework::Task<OpenOutcome> open_table(
    std::string path, std::optional<std::string> sheet, std::shared_ptr<LongWork> work);

// The first screen's rows of a text file, read before the whole of it and changing nothing; none
// for a workbook, or a file that cannot be read so (the open says why).
framework::Task<std::optional<DataPreview>> peek_file(std::string path, std::optional<std::string> sheet);

// Runs a library script (a DataFrame or Series left in `result` replaces the table) or code from
// the chat (only `df` is the table; `result` and charts are its answer) on the current table,
// stoppable through interrupt_python_code(run). The run happens only while the table of change
// `base` is current, and its outcome applies only if it still is when the run ends; otherwise
// the outcome is `not_applied` and nothing changed. A run that changed the table hands back the
// new table's state in `state`.
framework::Task<CodeRunOutcome> run_script(std::string code, CodeRun run, std::uint64_t base);
framework::Task<CodeRunOutcome> run_answer(std::string code, CodeRun run, std::uint64_t base);

// Undo, redo, or a move to the step `step` ("go back to here"; an unknown one stays); answers
// with the state arrived at.
framework::Task<TableState> move_table(HistoryMove move);
framework::Task<TableState> move_table_to(std::uint64_t step);

// The current table's state.
framework::Task<TableState> fetch_current_table();

// The same calls on the calling thread, which waits for the interpreter lock; never from the
// program's main thread.
namespace blocking {

OpenOutcome open_table(const std::string& path, const std::optional<std::string>& sheet, std::shared_ptr<LongWork> work);
std::optional<DataPreview> peek_file(const std::string& path, const std::optional<std::string>& sheet);
CodeRunOutcome run_script(const std::string& code, CodeRun run, std::uint64_t base);
CodeRunOutcome run_answer(const std::string& code, CodeRun run, std::uint64_t base);
TableState move_table(HistoryMove move);
TableState move_table_to(std::uint64_t step);
TableState fetch_current_table();

} // namespace blocking

} // namespace vellora

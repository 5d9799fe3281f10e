#pragma once

#include "framework/task.h"
#include "python_engine/long_work.h"
#include "python_engine/run_answer.h"
#include "python_engine/table_state.h"
#include "python_engine/workbook_sheets.h"
#include "records/records.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vellora {

// The five calls into the Python module `bridge_helper`, which holds the loaded table. Each runs one
// call on the blocking pool (starting the interpreter on first use) and resumes the awaiting task
// on the main thread. None fails: every failure comes back as an ordinary result carrying a text
// with a fixed prefix ("Import Error: ", "Call Error: ", "Extract Error: ", "Parse Error: ",
// "Execution Error: ", "Result Error"), as listed per operation below. A Python exception reads as
// its type's qualified name, ": ", then its str().
//
// The interface itself changes and reads the current table through table_steps.h, whose answers
// say which step of the table they describe; these five stay the module's plain contract.

// Loads a data file and returns its preview. Failures give an error preview (no columns, no rows):
// "Import Error: " when `bridge_helper` cannot be imported (or Python cannot start), "Call Error: "
// when the call raises, "Extract Error: " when it returns something other than a str, "Parse Error: "
// when the text is not a DataPreview. A preview that carries its own `error` comes back unchanged.
framework::Task<DataPreview> load_data_file(std::string path);

// The preview of the current data, with the same failure texts as load_data_file.
framework::Task<DataPreview> fetch_current_preview();

// How a code run ended. A run succeeded when the module returned its status text; it failed when
// Python could not start, the code raised, or the module answered with something that is not a
// str; it was stopped by interrupt_python_code; or it was not applied because the table it
// started from was no longer current (see table_steps.h). `text` is the status text, or
// "Execution Error: ", "Call Error: " or "Result Error: " followed by a description, or
// `stopped_run_text`; empty when not applied. Only a run that succeeded changed the data.
struct CodeRunOutcome {
    enum class Status { succeeded, failed, stopped, not_applied };
    Status status = Status::failed;
    std::string text;
    // What a finished answer run (run_answer) handed back besides `text`; absent for other runs,
    // for failed ones, and when the module offers no answer runs.
    std::optional<RunAnswer> answer{};
    // The new current table, when the run changed it (see table_steps.h).
    std::optional<TableState> state{};

    bool succeeded() const { return status == Status::succeeded; }
    bool operator==(const CodeRunOutcome&) const = default;
};

// Runs Python code on the current data.
framework::Task<CodeRunOutcome> run_python_code(std::string code);

// Identifies one run of Python code, so that it can be stopped while it runs.
struct CodeRun {
    std::uint64_t id = 0;
    bool operator==(const CodeRun&) const = default;
};

// A new run, never used before; stoppable from now on (run_script and run_answer in
// table_steps.h take it).
CodeRun new_code_run();

// What a run stopped by interrupt_python_code returns.
inline constexpr const char* stopped_run_text = "Execution Error: KeyboardInterrupt: the run was stopped";

// Stops `run`: Python raises KeyboardInterrupt in its code at the next step the interpreter takes
// there. A run that has not started yet does not start; a finished or unknown run is left alone.
// Returns at once from any thread (the interrupt waits for the interpreter lock on a thread of its
// own). Code busy inside a C extension (one long pandas or numpy call, a sleep) stops only when
// it next returns to Python; code that catches KeyboardInterrupt can swallow the stop, and a
// second call sends it again.
void interrupt_python_code(CodeRun run);

// The name to propose when saving; "data_result.xlsx" whenever the module cannot tell.
framework::Task<std::string> fetch_suggested_filename();

// How an export ended. `saved`: `text` is the module's status text. `refused`: the module declined
// what it was asked (no data, a file type it does not write, a text too long for Excel), with
// "Call Error: " and the reason. `failed`: the write itself went wrong, with "Import Error: " or
// "Call Error: " followed by a description, or exactly "Result Error". Only a saved export
// touched the target. `cancelled`: stopped through its LongWork, the target untouched and no text.
struct ExportOutcome {
    enum class Status { saved, refused, failed, cancelled };
    Status status = Status::failed;
    std::string text;

    bool saved() const { return status == Status::saved; }
    bool operator==(const ExportOutcome&) const = default;
};

// Saves the current data to `path` (.xlsx or .csv).
framework::Task<ExportOutcome> save_data_file(std::string path);

// As save_data_file, with the rows written recorded in `work`; work->cancel() stops it at its
// next block of rows.
framework::Task<ExportOutcome> save_data_file(std::string path, std::shared_ptr<LongWork> work);

// The same operations done on the calling thread, which waits for the interpreter lock. Callable
// from any thread; never from the main thread of the program (a long call would freeze the window).
namespace blocking {

DataPreview load_data_file(const std::string& path);
DataPreview fetch_current_preview();
CodeRunOutcome run_python_code(const std::string& code);
std::string fetch_suggested_filename();
ExportOutcome save_data_file(const std::string& path);
ExportOutcome save_data_file(const std::string& path, std::shared_ptr<LongWork> work);
// The text a function of the module returns, called with no argument or one text; nothing when the
// call fails.
std::optional<std::string> call_text_function(const char* function, const std::string* argument = nullptr);

} // namespace blocking

} // namespace vellora

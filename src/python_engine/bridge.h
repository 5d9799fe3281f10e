#pragma once

#include "framework/task.h"
#include "python_engine/long_work.h"
#include "python_engine/run_answer.h"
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

// Loads a data file and returns its preview. Failures give an error preview (no columns, no rows):
// "Import Error: " when `bridge_helper` cannot be imported (or Python cannot start), "Call Error: "
// when the call raises, "Extract Error: " when it returns something other than a str, "Parse Error: "
// when the text is not a DataPreview. A preview that carries its own `error` comes back unchanged.
framework::Task<DataPreview> load_data_file(std::string path);

// How a load with progress ended: `loaded` with the new table's preview, `failed` with an error
// preview (the failure texts of load_data_file), or `cancelled` (no preview). Only a loaded file
// changed the current data.
struct LoadOutcome {
    enum class Status { loaded, cancelled, failed };
    Status status = Status::failed;
    DataPreview preview;
};

// As load_data_file, reading the worksheet named `sheet` of a workbook (the first worksheet when
// none), with its progress recorded in `work`; work->cancel() stops it at its next block. With
// `first_rows`, the preview holds only the table's first `first_rows` rows, so they can be shown
// before the whole preview is built, and says `rows_follow` when the whole one holds more:
// fetch_current_preview gives it.
framework::Task<LoadOutcome> load_data_file(
    std::string path, std::optional<std::string> sheet, std::shared_ptr<LongWork> work, std::size_t first_rows = 0);

// The worksheets of the loaded workbook; none when the data came from elsewhere or Python fails.
framework::Task<WorkbookSheets> fetch_workbook_sheets();

// The preview of the current data, with the same failure texts as load_data_file.
framework::Task<DataPreview> fetch_current_preview();

// How a code run ended. A run succeeded when the module returned its status text; it failed when
// Python could not start, the code raised, or the module answered with something that is not a
// str. `text` is the status text, or "Execution Error: ", "Call Error: " or "Result Error: "
// followed by a description. A failed run leaves the data as it was.
struct CodeRunOutcome {
    enum class Status { succeeded, failed };
    Status status = Status::failed;
    std::string text;
    // What a finished answer run (run_python_answer) handed back besides `text`; absent for other
    // runs, for failed ones, and when the module offers no answer runs.
    std::optional<RunAnswer> answer{};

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

// A new run, never used before; stoppable from now on.
CodeRun new_code_run();

// As run_python_code(code), and stoppable through interrupt_python_code(run). A stopped run
// fails with exactly `stopped_run_text` and leaves the data as it was.
framework::Task<CodeRunOutcome> run_python_code(std::string code, CodeRun run);

// As run_python_code(code, run), for code that may answer (the chat's): a value it leaves in
// `result` and the figures it draws come back in the outcome's `answer`, and only `df` is the
// table (`result` never replaces it). With a module that offers no answer runs, the same as
// run_python_code(code, run).
framework::Task<CodeRunOutcome> run_python_answer(std::string code, CodeRun run);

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
LoadOutcome load_data_file(const std::string& path, const std::optional<std::string>& sheet,
    std::shared_ptr<LongWork> work, std::size_t first_rows = 0);
WorkbookSheets fetch_workbook_sheets();
DataPreview fetch_current_preview();
CodeRunOutcome run_python_code(const std::string& code);
CodeRunOutcome run_python_code(const std::string& code, CodeRun run);
CodeRunOutcome run_python_answer(const std::string& code, CodeRun run);
std::string fetch_suggested_filename();
ExportOutcome save_data_file(const std::string& path);
ExportOutcome save_data_file(const std::string& path, std::shared_ptr<LongWork> work);
// The text a function of the module returns, called with no argument or one text; nothing when the
// call fails.
std::optional<std::string> call_text_function(const char* function, const std::string* argument = nullptr);

} // namespace blocking

} // namespace vellora

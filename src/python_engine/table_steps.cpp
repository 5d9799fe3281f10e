/*
 * Runs the helper module's operations on the engine's current table and turns their Python answers
 * into C++ outcomes. Opens and code runs have two phases: a stoppable call prepares a change and
 * its preview is read, then commit is called on it. Undo, redo, jumps and plain reads get a
 * description and a preview from one call, and a peek gets a preview alone. The blocking functions
 * enter Python through with_interpreter; the coroutines of the same names pass them to
 * run_blocking and await the result. Failures travel as texts whose prefix, such as "Parse Error:
 * ", tells the stage that failed.
 */
#include "python_engine/python_support.h"

#include "python_engine/table_steps.h"

#include "framework/run_blocking.h"
#include "python_engine/code_interruption.h"
#include "python_engine/code_runs_under_way.h"
#include "python_engine/helper_calls.h"
#include "python_engine/long_work_report.h"
#include "python_engine/preview_columns.h"
#include "python_engine/python_errors.h"
#include "python_engine/python_runtime.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <string_view>
#include <utility>
#include <variant>

namespace vellora {

namespace {

using helper_calls::call_failure;
using helper_calls::call_stoppable;
using helper_calls::Failure;
using helper_calls::helper_function;
using helper_calls::Or;
using helper_calls::python_text;
using helper_calls::utf8_of;
using helper_calls::with_interpreter;
using python_errors::describe_exception;
using python_support::Reference;

// The engine's description of its current table: the stamp, the sheets, the history and, after a
// commit, whether the change applied.
struct Description {
    TableStamp stamp;
    WorkbookSheets sheets;
    DataHistory history;
    TableView view;
    ViewShape view_shape;
    // Arrives with the view's JSON but belongs to the preview; state_of moves it there when the
    // preview has columns.
    std::vector<std::size_t> column_widths;
    bool on_cluster = false;
    // Stays true when the description has no such key, so only an explicit false marks a commit
    // that did not take effect.
    bool applied = true;
};

// The description's "view": the search, the sort and, when worked out, the view's number and rows.
void read_view(const nlohmann::json& value, Description& read)
{
    read.view.search = value.at("search").get<std::string>();
    const auto& column = value.at("sort_column");
    // A null column means no sort and leaves the optional empty.
    if (!column.is_null())
        read.view.sort_column = column.get<std::size_t>();
    read.view.ascending = value.at("ascending").get<bool>();
    read.column_widths = value.at("widths").get<std::vector<std::size_t>>();
    // The number and the row count belong together: "view" without "view_rows" throws, and
    // read_description then rejects the whole description.
    if (value.contains("view"))
        read.view_shape = {value.at("view").get<std::uint64_t>(), value.at("view_rows").get<std::uint64_t>()};
}

// All or nothing: text that is not UTF-8 or not a JSON object, a missing required key or a wrong
// type each give an empty result, so callers never see a half-filled description.
std::optional<Description> read_description(PyObject* text)
{
    const auto json = utf8_of(text);
    if (!json)
        return std::nullopt;
    const auto parsed = nlohmann::json::parse(json->begin(), json->end(), nullptr, false);
    // A failed parse yields a discarded value, which is not an object either, so this test covers
    // both cases.
    if (!parsed.is_object())
        return std::nullopt;
    try {
        Description read;
        read.stamp.step = parsed.at("step").get<std::uint64_t>();
        read.stamp.change = parsed.at("change").get<std::uint64_t>();
        read.sheets = read_workbook_sheets_value(parsed.at("sheets"));
        // The history reader can report a bad value through an empty optional, so that is checked
        // here besides the exceptions caught below.
        auto history = read_data_history_value(parsed.at("history"));
        if (!history)
            return std::nullopt;
        read.history = std::move(*history);
        read_view(parsed.at("view"), read);
        read.applied = parsed.value("applied", true);
        read.on_cluster = parsed.value("on_cluster", false);
        return read;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

// Separates two kinds of failure: a pending Python exception is described as an "Extract Error",
// and without one the reader's own message becomes a "Parse Error". The exception has to be
// checked first, since the reader's message would hide it.
Or<DataPreview> read_preview(PyObject* columns)
{
    auto read = read_preview_columns(columns);
    if (auto* preview = std::get_if<DataPreview>(&read))
        return std::move(*preview);
    if (PyErr_Occurred())
        return Failure{"Extract Error: " + describe_exception()};
    return Failure{"Parse Error: " + std::get<std::string>(read)};
}

// Joins the two halves of an answer, filling in the preview fields that only the JSON description
// knows. Both parameters are taken by value and moved from.
TableState state_of(Description described, DataPreview preview)
{
    // A preview without columns has no table behind it to ask for more rows, so it also gets
    // neither widths nor a view shape below.
    preview.rows_in_engine = !preview.columns.empty();
    preview.on_cluster = described.on_cluster;
    if (preview.rows_in_engine)
        preview.column_widths = std::move(described.column_widths);
    const TableView& view = described.view;
    // A sort column past the end counts as no sort: with 3 columns, sort_column 3 fails 3 < 3, so
    // the view is plain if the search is empty too.
    const bool plain = view.search.empty() && !(view.sort_column && *view.sort_column < preview.columns.size());
    // The preview gets the shape only when it describes the unsearched, unsorted table; the state
    // returned below carries it for any view.
    if (preview.rows_in_engine && plain)
        preview.view_shape = described.view_shape;
    // `view` refers into `described`, so it must not be read after this statement has moved the
    // view out.
    return {described.stamp, std::move(preview), std::move(described.sheets), std::move(described.history),
        std::move(described.view), described.view_shape};
}

// A `(description, preview)` pair, as the module's reads and moves answer.
Or<TableState> read_table_state(PyObject* pair)
{
    // Null stands for a Python call that failed, which lets callers pass a call's result on
    // unchecked.
    if (!pair)
        return call_failure();
    if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2)
        return Failure{"Parse Error: the answer is not a (description, preview) pair"};
    // PyTuple_GET_ITEM lends its reference, so the items get no Reference of their own; the pair
    // keeps them alive while they are read.
    auto described = read_description(PyTuple_GET_ITEM(pair, 0));
    if (!described)
        return Failure{"Parse Error: the description of the table is not the JSON the program reads"};
    auto preview = read_preview(PyTuple_GET_ITEM(pair, 1));
    if (auto* failure = std::get_if<Failure>(&preview))
        return std::move(*failure);
    return state_of(std::move(*described), std::get<DataPreview>(std::move(preview)));
}

// What a read or a move answers when it fails: no stamp, so the interface shows nothing of it.
TableState unanswered(Failure failure)
{
    // The default stamp stays in place; its change of 0 is what marks an answer the engine could
    // not give.
    TableState state;
    state.preview = DataPreview::failure(std::move(failure.text));
    return state;
}

// The keywords of an open: the progress report, the sheet and the number of first rows.
Reference open_keywords(const std::shared_ptr<LongWork>& work, const std::optional<std::string>& sheet)
{
    // An empty result means a step failed. The keywords are built one after another, and the first
    // failure ends the work so that no further Python call is made on top of it.
    Reference keywords(PyDict_New());
    Reference report(keywords ? new_long_work_report(work) : nullptr);
    // The dictionary takes a reference of its own to each value, so the local owners can release
    // theirs at the end of their scope.
    if (!report || PyDict_SetItemString(keywords.get(), "report", report.get()) != 0)
        return {};
    // Without a sheet the key is left out altogether, rather than passed as None, and the Python
    // function's own default applies.
    if (sheet) {
        Reference name(python_text(*sheet, false));
        if (!name || PyDict_SetItemString(keywords.get(), "sheet", name.get()) != 0)
            return {};
    }
    Reference rows(PyLong_FromSize_t(first_screen_rows));
    if (!rows || PyDict_SetItemString(keywords.get(), "rows", rows.get()) != 0)
        return {};
    return keywords;
}

// The prepared change's preview (None when it leaves the table as it is).
Or<std::optional<DataPreview>> change_preview(PyObject* change)
{
    // There are three results to tell apart: a Failure, an empty optional for None, and a preview.
    Reference preview(PyObject_GetAttrString(change, "preview"));
    if (!preview)
        return call_failure();
    if (preview.get() == Py_None)
        return std::optional<DataPreview>();
    auto read = read_preview(preview.get());
    if (auto* failure = std::get_if<Failure>(&read))
        return std::move(*failure);
    return std::optional<DataPreview>(std::get<DataPreview>(std::move(read)));
}

// What `commit` answers: the description and the reply's JSON text.
struct Committed {
    Description described;
    std::string reply;
};

// Callers read the change's preview before calling this, because a preview that turns out
// unreadable must be found while the change can still be dropped.
Or<Committed> commit(PyObject* change)
{
    Reference answer(PyObject_CallMethod(change, "commit", nullptr));
    if (!answer)
        return call_failure();
    if (!PyTuple_Check(answer.get()) || PyTuple_GET_SIZE(answer.get()) != 2)
        return Failure{"Result Error: the commit did not answer a (description, reply) pair"};
    auto described = read_description(PyTuple_GET_ITEM(answer.get(), 0));
    const auto reply = utf8_of(PyTuple_GET_ITEM(answer.get(), 1));
    if (!described || !reply)
        return Failure{"Result Error: the commit's answer is not the JSON the program reads"};
    // The reply is copied into a string of its own, so it stays usable after `answer` is released
    // on return.
    return Committed{std::move(*described), std::string(*reply)};
}

// Makes the failed open of `path` the engine's current table (the table before stays a step to
// undo to) and answers with it; when even that fails, a state with no stamp.
TableState record_failed_open(const std::string& path, std::string error)
{
    // If the failure cannot be recorded, here or further down, the second problem is dropped and
    // the caller still gets the error that made the open fail.
    auto function = helper_function("open_failed");
    if (std::holds_alternative<Failure>(function))
        return unanswered(Failure{std::move(error)});
    Reference path_text(python_text(path, true));
    Reference error_text(path_text ? python_text(error, false) : nullptr);
    Reference arguments(error_text ? PyTuple_Pack(2, path_text.get(), error_text.get()) : nullptr);
    Reference answer(arguments ? PyObject_Call(std::get<Reference>(function).get(), arguments.get(), nullptr) : nullptr);
    auto state = read_table_state(answer.get());
    if (std::holds_alternative<Failure>(state))
        return unanswered(Failure{std::move(error)});
    return std::get<TableState>(std::move(state));
}

// Goes through lookup, arguments, the stoppable call, the preview and the commit, in that order. A
// failure on the way is recorded as a failed open of `path`, except an import failure; a stop
// gives `cancelled` and records nothing.
OpenOutcome open_with_interpreter(
    const std::string& path, const std::optional<std::string>& sheet, const std::shared_ptr<LongWork>& work)
{
    using Status = OpenOutcome::Status;
    const auto failed = [&path](Failure failure) {
        return OpenOutcome{Status::failed, record_failed_open(path, std::move(failure.text))};
    };
    auto function = helper_function("open_table");
    if (auto* failure = std::get_if<Failure>(&function)) {
        // Recording the failure would need the same lookup of a helper function, so an import
        // failure is answered directly.
        if (failure->text.starts_with("Import Error: "))
            return {Status::failed, unanswered(std::move(*failure))};
        return failed(std::move(*failure));
    }
    Reference path_text(python_text(path, true));
    Reference arguments(path_text ? PyTuple_Pack(1, path_text.get()) : nullptr);
    Reference keywords(arguments ? open_keywords(work, sheet) : nullptr);
    // Each object is built only if the one before it exists, so this single check covers the path,
    // the tuple and the keywords.
    if (!keywords)
        return failed(call_failure());

    // Besides the report's check between blocks, the reading stops at its next step in Python.
    const std::uint64_t run = code_interruption::register_run();
    work->set_interruptible_run(run);
    bool stopped = false;
    Reference change(
        call_stoppable(std::get<Reference>(function).get(), arguments.get(), keywords.get(), run, work.get(), stopped));
    // The run number is taken off `work` before the run is forgotten, so `work` does not go on
    // naming a run that is no longer registered.
    work->set_interruptible_run(0);
    code_interruption::forget_run(run);
    // Checked before the null test, so that a cancelled open is not recorded as a failed one.
    if (stopped)
        return {Status::cancelled, {}};
    if (!change)
        return failed(call_failure());

    // From here on no stop reaches Python: the preview is read before the table becomes current,
    // so a preview that cannot be shown never stands for a table the engine holds.
    auto preview = change_preview(change.get());
    if (auto* failure = std::get_if<Failure>(&preview))
        return failed(std::move(*failure));
    auto& first_rows_preview = std::get<std::optional<DataPreview>>(preview);
    // None is a valid answer for a code run that leaves the table alone, but an open has to bring
    // a table, so here it is a failure, found before the commit.
    if (!first_rows_preview)
        return failed(Failure{"Parse Error: the opened file has no preview"});
    auto committed = commit(change.get());
    if (auto* failure = std::get_if<Failure>(&committed))
        return failed(std::move(*failure));
    return {
        Status::loaded, state_of(std::move(std::get<Committed>(committed).described), std::move(*first_rows_preview))};
}

// A peek is optional: each failure becomes an empty result, with no message and no failed step
// recorded.
std::optional<DataPreview> peek_with_interpreter(const std::string& path, const std::optional<std::string>& sheet)
{
    auto function = helper_function("peek_table");
    if (std::holds_alternative<Failure>(function))
        return std::nullopt;
    Reference path_text(python_text(path, true));
    // None is passed as a new reference because Reference releases what it holds; a null here
    // therefore means that converting the sheet name failed.
    Reference sheet_value(sheet ? python_text(*sheet, false) : Reference(Py_NewRef(Py_None)));
    Reference rows(PyLong_FromSize_t(first_screen_rows));
    // The three values are built independently, and PyTuple_Pack must not be given a null, so all
    // of them are checked first.
    Reference arguments(
        path_text && sheet_value && rows ? PyTuple_Pack(3, path_text.get(), sheet_value.get(), rows.get()) : nullptr);
    Reference answer(arguments ? PyObject_Call(std::get<Reference>(function).get(), arguments.get(), nullptr) : nullptr);
    if (!answer || answer.get() == Py_None) {
        PyErr_Clear();
        return std::nullopt;
    }
    auto read = read_preview(answer.get());
    // Nobody reports a peek's error, and an exception left pending would disturb the next Python
    // call on this thread.
    PyErr_Clear();
    if (auto* preview = std::get_if<DataPreview>(&read))
        return std::move(*preview);
    return std::nullopt;
}

// The status text of a library script's reply.
std::optional<std::string> script_status(std::string_view reply)
{
    const auto parsed = nlohmann::json::parse(reply.begin(), reply.end(), nullptr, false);
    // The order matters: `parsed` is const, and operator[] on a const object requires the key to
    // exist, so contains has to come first.
    if (!parsed.is_object() || !parsed.contains("status") || !parsed["status"].is_string())
        return std::nullopt;
    return parsed["status"].get<std::string>();
}

// Chooses the module function to call and how the commit's reply is read: as a bare status, or as
// a status with values and charts.
enum class RunKind { script, answer };

// A run that could not run: an interpreter or module that cannot be had reads "Execution Error: ".
CodeRunOutcome failed_run(std::string text)
{
    constexpr std::string_view import_error = "Import Error: ";
    // For example, "Import Error: no such module" becomes "Execution Error: no such module"; other
    // texts pass unchanged.
    if (text.starts_with(import_error))
        text.replace(0, import_error.size(), "Execution Error: ");
    return {CodeRunOutcome::Status::failed, std::move(text)};
}

// Prepares the change under the run's id, reads its preview, commits it and then reads the reply
// according to `kind`. Each stage returns on failure, so a run that was stopped or whose preview
// cannot be read is not committed.
CodeRunOutcome run_with_interpreter(RunKind kind, const std::string& code, CodeRun run, std::uint64_t base)
{
    using Status = CodeRunOutcome::Status;
    auto function = helper_function(kind == RunKind::answer ? "run_answer" : "run_script");
    if (auto* failure = std::get_if<Failure>(&function))
        return failed_run(std::move(failure->text));
    Reference code_text(python_text(code, false));
    Reference base_number(code_text ? PyLong_FromUnsignedLongLong(base) : nullptr);
    Reference rows(base_number ? PyLong_FromSize_t(first_screen_rows) : nullptr);
    Reference arguments(rows ? PyTuple_Pack(3, code_text.get(), base_number.get(), rows.get()) : nullptr);
    // The objects above form a chain in which a null skips the rest, so testing the last one is
    // enough.
    if (!arguments)
        return {Status::failed, call_failure().text};

    bool stopped = false;
    Reference change(
        call_stoppable(std::get<Reference>(function).get(), arguments.get(), nullptr, run.id, nullptr, stopped));
    if (stopped)
        return {Status::stopped, stopped_run_text};
    if (!change)
        return {Status::failed, call_failure().text};

    auto preview = change_preview(change.get());
    // The inner prefix is kept, so an unreadable preview reads "Result Error: Parse Error: " and
    // then the reason.
    if (auto* failure = std::get_if<Failure>(&preview))
        return {Status::failed, "Result Error: " + failure->text};
    auto committed = commit(change.get());
    if (auto* failure = std::get_if<Failure>(&committed))
        return {Status::failed, std::move(failure->text)};
    // These names refer into `committed`, which has to outlive them; moving from `described` below
    // empties that object.
    auto& [described, reply] = std::get<Committed>(committed);
    // The commit can decline the change; the outcome then carries neither text nor state, so the
    // reply is not read.
    if (!described.applied)
        return {Status::not_applied, {}};

    CodeRunOutcome outcome{Status::succeeded, {}};
    if (kind == RunKind::answer) {
        auto read = read_run_answer(reply);
        if (!read)
            return {Status::failed, "Result Error: the answer of the run is not the JSON the program reads"};
        outcome.text = std::move(read->status);
        outcome.answer = std::move(read->answer);
    } else {
        // A script's reply without a readable status still counts as success, with an empty text.
        outcome.text = script_status(reply).value_or(std::string());
    }
    auto& new_preview = std::get<std::optional<DataPreview>>(preview);
    // No preview means the run left the table as it was, so there is no new state to hand back.
    if (new_preview)
        outcome.state = state_of(std::move(described), std::move(*new_preview));
    return outcome;
}

// Calls `name` (with one text argument, or none) for a `(description, preview)` answer whose
// preview holds the first screen's rows.
TableState table_state_call(const char* name, const std::string* argument)
{
    auto function = helper_function(name);
    if (auto* failure = std::get_if<Failure>(&function))
        return unanswered(std::move(*failure));
    Reference rows(PyLong_FromSize_t(first_screen_rows));
    Reference text(argument && rows ? python_text(*argument, false) : nullptr);
    // A null `text` can mean that no argument was given or that its conversion failed. `argument`
    // tells them apart: the first case packs only the row count, the second makes no call.
    Reference arguments(!rows ? nullptr
            : argument        ? (text ? PyTuple_Pack(2, text.get(), rows.get()) : nullptr)
                              : PyTuple_Pack(1, rows.get()));
    Reference answer(arguments ? PyObject_Call(std::get<Reference>(function).get(), arguments.get(), nullptr) : nullptr);
    auto state = read_table_state(answer.get());
    if (auto* failure = std::get_if<Failure>(&state))
        return unanswered(std::move(*failure));
    return std::get<TableState>(std::move(state));
}

CodeRunOutcome run_stoppable(RunKind kind, const std::string& code, CodeRun run, std::uint64_t base)
{
    // failed_run also serves as the fallback for a failure text from with_interpreter, so that
    // text gets the same change of prefix as a failed lookup.
    auto outcome = with_interpreter([&] { return run_with_interpreter(kind, code, run, base); }, failed_run);
    code_interruption::forget_run(run.id); // when the call stopped short before the run began
    return outcome;
}

} // namespace

namespace blocking {

OpenOutcome open_table(const std::string& path, const std::optional<std::string>& sheet, std::shared_ptr<LongWork> work)
{
    return with_interpreter([&] { return open_with_interpreter(path, sheet, work); },
        [](std::string text) {
            // This path only builds a C++ value and does not try to record the failed open, which
            // would need Python.
            return OpenOutcome{OpenOutcome::Status::failed, unanswered(Failure{std::move(text)})};
        });
}

std::optional<DataPreview> peek_file(const std::string& path, const std::optional<std::string>& sheet)
{
    return with_interpreter([&] { return peek_with_interpreter(path, sheet); },
        [](const std::string&) { return std::optional<DataPreview>(); });
}

CodeRunOutcome run_script(const std::string& code, CodeRun run, std::uint64_t base)
{
    return run_stoppable(RunKind::script, code, run, base);
}

CodeRunOutcome run_answer(const std::string& code, CodeRun run, std::uint64_t base)
{
    return run_stoppable(RunKind::answer, code, run, base);
}

TableState move_table(HistoryMove move)
{
    // Any move other than undo and redo reads the table where it stands.
    const char* name = move == HistoryMove::undo ? "undo_step"
        : move == HistoryMove::redo
        ? "redo_step"
        : "current_table";
    return with_interpreter(
        [name] { return table_state_call(name, nullptr); }, [](std::string text) { return unanswered({text}); });
}

TableState move_table_to(std::uint64_t step)
{
    // table_state_call passes its argument as text, so step 12 goes to Python as "12".
    const std::string id = std::to_string(step);
    return with_interpreter(
        [&id] { return table_state_call("go_to_step", &id); }, [](std::string text) { return unanswered({text}); });
}

TableState fetch_current_table() { return blocking::move_table(HistoryMove::stay); }

} // namespace blocking

// As in bridge.cpp, each awaited call is built in a statement of its own (GCC 12, see run_blocking.h).
framework::Task<OpenOutcome> open_table(
    std::string path, std::optional<std::string> sheet, std::shared_ptr<LongWork> work)
{
    // The callable takes over the arguments, including a share of `work`, so they last as long as
    // the callable does, whatever the caller does with its own.
    auto call = framework::run_blocking([path = std::move(path), sheet = std::move(sheet), work = std::move(work)] {
        return blocking::open_table(path, sheet, work);
    });
    co_return co_await call;
}

framework::Task<std::optional<DataPreview>> peek_file(std::string path, std::optional<std::string> sheet)
{
    auto call = framework::run_blocking(
        [path = std::move(path), sheet = std::move(sheet)] { return blocking::peek_file(path, sheet); });
    co_return co_await call;
}

framework::Task<CodeRunOutcome> run_script(std::string code, CodeRun run, std::uint64_t base)
{
    // A local of the coroutine, so it is held across the wait below until the run has answered,
    // not just until the work is handed over.
    const CountedCodeRun counted;
    auto call =
        framework::run_blocking([code = std::move(code), run, base] { return blocking::run_script(code, run, base); });
    co_return co_await call;
}

framework::Task<CodeRunOutcome> run_answer(std::string code, CodeRun run, std::uint64_t base)
{
    // Held across the wait for the same reason as in run_script.
    const CountedCodeRun counted;
    auto call =
        framework::run_blocking([code = std::move(code), run, base] { return blocking::run_answer(code, run, base); });
    co_return co_await call;
}

framework::Task<TableState> move_table(HistoryMove move)
{
    auto call = framework::run_blocking([move] { return blocking::move_table(move); });
    co_return co_await call;
}

framework::Task<TableState> move_table_to(std::uint64_t step)
{
    auto call = framework::run_blocking([step] { return blocking::move_table_to(step); });
    co_return co_await call;
}

framework::Task<TableState> fetch_current_table()
{
    auto call = framework::run_blocking([] { return blocking::fetch_current_table(); });
    co_return co_await call;
}

} // namespace vellora

#include "python_engine/python_support.h"

#include "python_engine/bridge.h"

#include "framework/run_blocking.h"
#include "python_engine/code_interruption.h"
#include "python_engine/code_runs_under_way.h"
#include "python_engine/data_preview_json.h"
#include "python_engine/long_work_report.h"
#include "python_engine/preview_columns.h"
#include "python_engine/python_runtime.h"

#include <exception>
#include <optional>
#include <utility>
#include <variant>

namespace vellora {

namespace {

using python_support::InterpreterLock;
using python_support::Reference;

constexpr const char* helper_module = "bridge_helper";
constexpr const char* fallback_filename = "data_result.xlsx";

// Where a call into the module stopped short.
enum class Failure { import, call, result, parse, stopped };

// What a call hands back: text, a preview as whole columns (see preview_columns.h), or a run's
// answer as JSON text.
enum class Result { text, preview_columns, answer };

constexpr const char* answer_function = "execute_answer";

struct HelperOutcome {
    std::optional<Failure> failure;
    std::string text; // the returned text, or the description of the failure
    std::optional<DataPreview> preview = std::nullopt;
    // The call itself raised ValueError: the module's way of refusing what it was asked.
    bool refused = false;
    std::optional<RunAnswer> answer = std::nullopt;
};

// File paths may hold bytes that are not UTF-8 (Linux file names are bytes); they travel as
// surrogate escapes, which Python's file functions turn back into the same bytes. Code must be
// proper text.
enum class Argument { path, code };

// UTF-8 of a str for a message: unencodable characters are escaped rather than lost.
std::string message_text(PyObject* text)
{
    Reference bytes(PyUnicode_AsEncodedString(text, "utf-8", "backslashreplace"));
    if (!bytes) {
        PyErr_Clear();
        return {};
    }
    return std::string(PyBytes_AS_STRING(bytes.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get())));
}

std::string type_name(PyObject* type)
{
    Reference qualified(PyObject_GetAttrString(type, "__qualname__"));
    if (qualified && PyUnicode_Check(qualified.get()))
        return message_text(qualified.get());
    PyErr_Clear();
    if (!PyType_Check(type))
        return "Exception";
    const std::string full = reinterpret_cast<PyTypeObject*>(type)->tp_name;
    const auto dot = full.rfind('.');
    return dot == std::string::npos ? full : full.substr(dot + 1);
}

// "<type's qualified name>: <str() of the exception>" for the pending exception, which is cleared.
std::string describe_exception()
{
    PyObject* raw_type = nullptr;
    PyObject* raw_value = nullptr;
    PyObject* raw_traceback = nullptr;
    PyErr_Fetch(&raw_type, &raw_value, &raw_traceback);
    if (!raw_type)
        return "SystemError: a Python call failed without an exception";
    PyErr_NormalizeException(&raw_type, &raw_value, &raw_traceback);
    const Reference type(raw_type);
    const Reference value(raw_value);
    const Reference traceback(raw_traceback);

    std::string description = type_name(type.get()) + ": ";
    Reference text(value ? PyObject_Str(value.get()) : nullptr);
    if (text) {
        description += message_text(text.get());
    } else {
        PyErr_Clear();
        description += "<exception str() failed>";
    }
    return description;
}

HelperOutcome failed(Failure failure) { return {failure, describe_exception()}; }

// A load or an export with progress: the call gets `report` (and a load its `sheet`) as keywords.
struct LongCall {
    std::shared_ptr<LongWork> work;
    const std::optional<std::string>* sheet = nullptr;
    // A load's preview holds this many first rows when not 0 (the keyword `rows`).
    std::size_t first_rows = 0;
};

// The keywords of a long call; nullptr with a Python error set.
PyObject* long_call_keywords(const LongCall& call)
{
    Reference keywords(PyDict_New());
    Reference report(keywords ? new_long_work_report(call.work) : nullptr);
    if (!report || PyDict_SetItemString(keywords.get(), "report", report.get()) != 0)
        return nullptr;
    if (call.sheet && *call.sheet) {
        const std::string& name = **call.sheet;
        Reference sheet(PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()), nullptr));
        if (!sheet || PyDict_SetItemString(keywords.get(), "sheet", sheet.get()) != 0)
            return nullptr;
    }
    if (call.first_rows != 0) {
        Reference rows(PyLong_FromSize_t(call.first_rows));
        if (!rows || PyDict_SetItemString(keywords.get(), "rows", rows.get()) != 0)
            return nullptr;
    }
    return keywords.release();
}

// One call of `function` in `bridge_helper`, with one text argument or none; with a run, the call
// can be stopped while it runs (see code_interruption.h).
HelperOutcome call_helper(const char* function, const std::string* argument, Argument kind, Result expected,
    std::optional<std::uint64_t> run, const LongCall* long_call)
{
    if (const auto& not_started = ensure_interpreter())
        return {Failure::import, *not_started};

    InterpreterLock lock;
    // Imported at every call: after the first time the interpreter hands back its cached module.
    Reference name(PyUnicode_FromString(helper_module));
    Reference module(name ? PyImport_Import(name.get()) : nullptr);
    if (!module)
        return failed(Failure::import);

    // A preview is asked of the module's "_columns" variant when it has one (the module that
    // comes with the program does); otherwise of the function that returns preview JSON.
    Reference callable;
    if (expected == Result::preview_columns) {
        callable.reset(PyObject_GetAttrString(module.get(), (std::string(function) + "_columns").c_str()));
        if (!callable) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError))
                return failed(Failure::call);
            PyErr_Clear();
            expected = Result::text;
        }
    }
    if (expected == Result::answer) {
        callable.reset(PyObject_GetAttrString(module.get(), answer_function));
        if (!callable) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError))
                return failed(Failure::call);
            PyErr_Clear();
            expected = Result::text;
        }
    }
    if (!callable)
        callable.reset(PyObject_GetAttrString(module.get(), function));
    if (!callable)
        return failed(Failure::call);

    Reference result;
    if (argument) {
        Reference text(PyUnicode_DecodeUTF8(argument->data(), static_cast<Py_ssize_t>(argument->size()),
            kind == Argument::path ? "surrogateescape" : nullptr));
        if (!text)
            return failed(Failure::call);
        Reference arguments(PyTuple_Pack(1, text.get()));
        if (!arguments)
            return failed(Failure::call);
        Reference keywords(long_call ? long_call_keywords(*long_call) : nullptr);
        if (long_call && !keywords)
            return failed(Failure::call);
        if (run && !code_interruption::begin_run(*run))
            return {Failure::stopped, {}};
        result.reset(PyObject_Call(callable.get(), arguments.get(), keywords.get()));
        const bool interrupted = run && code_interruption::end_run(*run);
        // A cancelled long call unwinds with the KeyboardInterrupt its report raised.
        if ((interrupted || (long_call && long_call->work->cancelled())) && !result && keyboard_interrupt_pending()) {
            PyErr_Clear();
            return {Failure::stopped, {}};
        }
    } else {
        result.reset(PyObject_CallNoArgs(callable.get()));
    }
    if (!result) {
        const bool refused = PyErr_ExceptionMatches(PyExc_ValueError) != 0;
        HelperOutcome outcome = failed(Failure::call);
        outcome.refused = refused;
        return outcome;
    }

    if (expected == Result::preview_columns) {
        auto read = read_preview_columns(result.get());
        if (auto* preview = std::get_if<DataPreview>(&read))
            return {std::nullopt, {}, std::move(*preview)};
        if (PyErr_Occurred())
            return failed(Failure::result);
        return {Failure::parse, std::get<std::string>(std::move(read)), std::nullopt};
    }
    if (!PyUnicode_Check(result.get())) {
        PyErr_Format(PyExc_TypeError, "'%.200s' object cannot be converted to 'str'", Py_TYPE(result.get())->tp_name);
        return failed(Failure::result);
    }
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(result.get(), &size);
    if (!utf8)
        return failed(Failure::result);
    HelperOutcome outcome{std::nullopt, std::string(utf8, static_cast<std::size_t>(size))};
    if (expected == Result::answer) {
        auto read = read_run_answer(outcome.text);
        if (!read)
            return {Failure::parse, "the answer of the run is not the JSON the program reads"};
        outcome.text = std::move(read->status);
        outcome.answer = std::move(read->answer);
    }
    return outcome;
}

// The operations promise never to fail; a C++ exception (memory running out) becomes a call failure.
HelperOutcome call_helper_guarded(const char* function, const std::string* argument, Argument kind,
    Result expected = Result::text, std::optional<std::uint64_t> run = std::nullopt, const LongCall* long_call = nullptr)
{
    try {
        return call_helper(function, argument, kind, expected, run, long_call);
    } catch (const std::exception& error) {
        return {Failure::call, std::string("RuntimeError: ") + error.what()};
    }
}

DataPreview preview_outcome(HelperOutcome outcome)
{
    if (outcome.failure) {
        switch (*outcome.failure) {
        case Failure::import:
            return DataPreview::failure("Import Error: " + outcome.text);
        case Failure::call:
            return DataPreview::failure("Call Error: " + outcome.text);
        case Failure::result:
        case Failure::stopped:
            return DataPreview::failure("Extract Error: " + outcome.text);
        case Failure::parse:
            return DataPreview::failure("Parse Error: " + outcome.text);
        }
    }
    if (outcome.preview)
        return std::move(*outcome.preview);
    try {
        auto read = read_data_preview(outcome.text);
        if (auto* error = std::get_if<JsonReadError>(&read))
            return DataPreview::failure("Parse Error: " + error->description());
        return std::get<DataPreview>(std::move(read));
    } catch (const std::exception& error) {
        return DataPreview::failure(std::string("Parse Error: ") + error.what());
    }
}

CodeRunOutcome run_outcome(HelperOutcome outcome)
{
    using Status = CodeRunOutcome::Status;
    if (!outcome.failure)
        return {Status::succeeded, std::move(outcome.text), std::move(outcome.answer)};
    switch (*outcome.failure) {
    case Failure::import:
        return {Status::failed, "Execution Error: " + outcome.text};
    case Failure::call:
        return {Status::failed, "Call Error: " + outcome.text};
    case Failure::stopped:
        return {Status::failed, stopped_run_text};
    case Failure::result:
    case Failure::parse:
        break;
    }
    return {Status::failed, "Result Error: " + outcome.text};
}

} // namespace

namespace blocking {

DataPreview load_data_file(const std::string& path)
{
    return preview_outcome(call_helper_guarded("load_and_preview", &path, Argument::path, Result::preview_columns));
}

LoadOutcome load_data_file(const std::string& path, const std::optional<std::string>& sheet,
    std::shared_ptr<LongWork> work, std::size_t first_rows)
{
    // Besides the report's check between blocks, the load's Python code stops at its next step.
    const CodeRun run = new_code_run();
    work->set_interruptible_run(run.id);
    const LongCall call{work, &sheet, first_rows};
    auto outcome =
        call_helper_guarded("load_and_preview", &path, Argument::path, Result::preview_columns, run.id, &call);
    work->set_interruptible_run(0);
    code_interruption::forget_run(run.id);
    if (outcome.failure == Failure::stopped)
        return {LoadOutcome::Status::cancelled, {}};
    auto preview = preview_outcome(std::move(outcome));
    const auto status =
        preview.error && preview.columns.empty() ? LoadOutcome::Status::failed : LoadOutcome::Status::loaded;
    // The whole preview holds more rows than these when the table has more, up to the module's
    // limit, which is above any first screen.
    preview.rows_follow = status == LoadOutcome::Status::loaded && first_rows != 0 &&
        preview.rows.size() == first_rows && preview.total_rows && *preview.total_rows > first_rows;
    return {status, std::move(preview)};
}

WorkbookSheets fetch_workbook_sheets()
{
    auto outcome = call_helper_guarded("get_workbook_sheets", nullptr, Argument::code);
    return outcome.failure ? WorkbookSheets{} : read_workbook_sheets(outcome.text);
}

DataPreview fetch_current_preview()
{
    return preview_outcome(call_helper_guarded("get_current_preview", nullptr, Argument::code, Result::preview_columns));
}

CodeRunOutcome run_python_code(const std::string& code)
{
    return run_outcome(call_helper_guarded("execute_script", &code, Argument::code));
}

CodeRunOutcome run_python_code(const std::string& code, CodeRun run)
{
    auto outcome = call_helper_guarded("execute_script", &code, Argument::code, Result::text, run.id);
    code_interruption::forget_run(run.id); // when the call stopped short before the run began
    return run_outcome(std::move(outcome));
}

CodeRunOutcome run_python_answer(const std::string& code, CodeRun run)
{
    auto outcome = call_helper_guarded("execute_script", &code, Argument::code, Result::answer, run.id);
    code_interruption::forget_run(run.id);
    return run_outcome(std::move(outcome));
}

std::string fetch_suggested_filename()
{
    auto outcome = call_helper_guarded("get_suggested_filename", nullptr, Argument::code);
    return outcome.failure ? fallback_filename : std::move(outcome.text);
}

ExportOutcome export_outcome(HelperOutcome outcome)
{
    if (!outcome.failure)
        return {ExportOutcome::Status::saved, std::move(outcome.text)};
    switch (*outcome.failure) {
    case Failure::import:
        return {ExportOutcome::Status::failed, "Import Error: " + outcome.text};
    case Failure::call:
        return {outcome.refused ? ExportOutcome::Status::refused : ExportOutcome::Status::failed,
            "Call Error: " + outcome.text};
    case Failure::stopped:
        return {ExportOutcome::Status::cancelled, {}};
    case Failure::result:
    case Failure::parse:
        break;
    }
    return {ExportOutcome::Status::failed, "Result Error"};
}

ExportOutcome save_data_file(const std::string& path)
{
    return export_outcome(call_helper_guarded("save_current_data", &path, Argument::path));
}

ExportOutcome save_data_file(const std::string& path, std::shared_ptr<LongWork> work)
{
    // Only the report stops an export: between blocks of rows, never inside the clean-up that
    // removes its temporary file.
    const LongCall call{std::move(work)};
    return export_outcome(
        call_helper_guarded("save_current_data", &path, Argument::path, Result::text, std::nullopt, &call));
}

std::optional<std::string> call_text_function(const char* function, const std::string* argument)
{
    auto outcome = call_helper_guarded(function, argument, Argument::code);
    if (outcome.failure)
        return std::nullopt;
    return std::move(outcome.text);
}

} // namespace blocking

// The awaited call is built in a statement of its own: GCC 12 destroys temporaries of a co_await
// operand twice when they own resources (a capturing lambda here), which frees the call's state twice.
framework::Task<DataPreview> load_data_file(std::string path)
{
    auto call = framework::run_blocking([path = std::move(path)] { return blocking::load_data_file(path); });
    co_return co_await call;
}

framework::Task<LoadOutcome> load_data_file(
    std::string path, std::optional<std::string> sheet, std::shared_ptr<LongWork> work, std::size_t first_rows)
{
    auto call =
        framework::run_blocking([path = std::move(path), sheet = std::move(sheet), work = std::move(work), first_rows] {
            return blocking::load_data_file(path, sheet, work, first_rows);
        });
    co_return co_await call;
}

framework::Task<WorkbookSheets> fetch_workbook_sheets()
{
    auto call = framework::run_blocking([] { return blocking::fetch_workbook_sheets(); });
    co_return co_await call;
}

framework::Task<DataPreview> fetch_current_preview()
{
    auto call = framework::run_blocking([] { return blocking::fetch_current_preview(); });
    co_return co_await call;
}

framework::Task<CodeRunOutcome> run_python_code(std::string code)
{
    auto call = framework::run_blocking([code = std::move(code)] { return blocking::run_python_code(code); });
    co_return co_await call;
}

CodeRun new_code_run() { return CodeRun{code_interruption::register_run()}; }

void interrupt_python_code(CodeRun run) { code_interruption::request_stop(run.id); }

framework::Task<CodeRunOutcome> run_python_code(std::string code, CodeRun run)
{
    const CountedCodeRun counted;
    auto call = framework::run_blocking([code = std::move(code), run] { return blocking::run_python_code(code, run); });
    co_return co_await call;
}

framework::Task<CodeRunOutcome> run_python_answer(std::string code, CodeRun run)
{
    const CountedCodeRun counted;
    auto call =
        framework::run_blocking([code = std::move(code), run] { return blocking::run_python_answer(code, run); });
    co_return co_await call;
}

framework::Task<std::string> fetch_suggested_filename()
{
    auto call = framework::run_blocking([] { return blocking::fetch_suggested_filename(); });
    co_return co_await call;
}

framework::Task<ExportOutcome> save_data_file(std::string path)
{
    auto call = framework::run_blocking([path = std::move(path)] { return blocking::save_data_file(path); });
    co_return co_await call;
}

framework::Task<ExportOutcome> save_data_file(std::string path, std::shared_ptr<LongWork> work)
{
    auto call = framework::run_blocking(
        [path = std::move(path), work = std::move(work)] { return blocking::save_data_file(path, work); });
    co_return co_await call;
}

} // namespace vellora

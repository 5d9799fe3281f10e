#include "python_engine/python_support.h"

#include "python_engine/bridge.h"

#include "framework/run_blocking.h"
#include "python_engine/code_interruption.h"
#include "python_engine/data_preview_json.h"
#include "python_engine/long_work_report.h"
#include "python_engine/preview_columns.h"
#include "python_engine/python_errors.h"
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

// What a call hands back: text, or a preview as whole columns (see preview_columns.h).
enum class Result { text, preview_columns };

struct HelperOutcome {
    std::optional<Failure> failure;
    std::string text; // the returned text, or the description of the failure
    std::optional<DataPreview> preview = std::nullopt;
    // The call itself raised ValueError: the module's way of refusing what it was asked.
    bool refused = false;
};

// File paths may hold bytes that are not UTF-8 (Linux file names are bytes); they travel as
// surrogate escapes, which Python's file functions turn back into the same bytes. Code must be
// proper text.
enum class Argument { path, code };

HelperOutcome failed(Failure failure) { return {failure, python_errors::describe_exception()}; }

// An export with progress: the call gets `report` as a keyword.
struct LongCall {
    std::shared_ptr<LongWork> work;
};

// The keywords of a long call; nullptr with a Python error set.
PyObject* long_call_keywords(const LongCall& call)
{
    Reference keywords(PyDict_New());
    Reference report(keywords ? new_long_work_report(call.work) : nullptr);
    if (!report || PyDict_SetItemString(keywords.get(), "report", report.get()) != 0)
        return nullptr;
    return keywords.release();
}

// One call of `function` in `bridge_helper`, with one text argument or none.
HelperOutcome call_helper(
    const char* function, const std::string* argument, Argument kind, Result expected, const LongCall* long_call)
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
        result.reset(PyObject_Call(callable.get(), arguments.get(), keywords.get()));
        // A cancelled long call unwinds with the KeyboardInterrupt its report raised.
        if (long_call && long_call->work->cancelled() && !result && keyboard_interrupt_pending()) {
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
    return {std::nullopt, std::string(utf8, static_cast<std::size_t>(size))};
}

// The operations promise never to fail; a C++ exception (memory running out) becomes a call failure.
HelperOutcome call_helper_guarded(const char* function, const std::string* argument, Argument kind,
    Result expected = Result::text, const LongCall* long_call = nullptr)
{
    try {
        return call_helper(function, argument, kind, expected, long_call);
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
        return {Status::succeeded, std::move(outcome.text)};
    switch (*outcome.failure) {
    case Failure::import:
        return {Status::failed, "Execution Error: " + outcome.text};
    case Failure::call:
        return {Status::failed, "Call Error: " + outcome.text};
    case Failure::stopped:
        return {Status::stopped, stopped_run_text};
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

DataPreview fetch_current_preview()
{
    return preview_outcome(call_helper_guarded("get_current_preview", nullptr, Argument::code, Result::preview_columns));
}

CodeRunOutcome run_python_code(const std::string& code)
{
    return run_outcome(call_helper_guarded("execute_script", &code, Argument::code));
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
    return export_outcome(call_helper_guarded("save_current_data", &path, Argument::path, Result::text, &call));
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

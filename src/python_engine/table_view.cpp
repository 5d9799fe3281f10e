/*
 * Carries the grid's requests for a view, or for rows of one, to the Python helpers and turns
 * their answers into plain C++ results. An awaited call passes its arguments to run_blocking,
 * which runs the blocking call of the same name; that one enters the interpreter and does the work
 * in a function of the unnamed namespace. Setting a view takes two steps, a stoppable preparation
 * and then a commit, while a window is read in one call. Change and view numbers travel with the
 * requests, so the helper can answer that they are stale.
 */
#include "python_engine/python_support.h"

#include "python_engine/table_view.h"

#include "framework/run_blocking.h"
#include "python_engine/code_interruption.h"
#include "python_engine/helper_calls.h"
#include "python_engine/long_work_report.h"
#include "python_engine/preview_columns.h"
#include "python_engine/python_errors.h"

#include <nlohmann/json.hpp>

#include <utility>
#include <variant>

namespace vellora {

namespace {

using helper_calls::call_failure;
using helper_calls::Failure;
using helper_calls::helper_function;
using helper_calls::python_text;
using helper_calls::utf8_of;
using helper_calls::with_interpreter;
using python_support::Reference;

// An answer's outline as JSON; null when it is no JSON object.
nlohmann::json outline_of(PyObject* text)
{
    // Missing text, text that cannot be read as UTF-8 and malformed JSON all end as null, because
    // the parser is told not to throw. Callers read the outline inside a try block: `value` and
    // `at` throw on null, which turns a bad outline into their parse error.
    const auto json = text ? utf8_of(text) : std::nullopt;
    if (!json)
        return nullptr;
    auto parsed = nlohmann::json::parse(json->begin(), json->end(), nullptr, false);
    return parsed.is_object() ? parsed : nlohmann::json(nullptr);
}

ViewAnswer failed_view(std::string text) { return {ViewAnswer::Status::failed, {}, 0, std::move(text)}; }

// Must run with the interpreter lock held, since it handles Python objects throughout. The
// helper's first call only prepares the view; the engine's view changes with `commit`, so leaving
// before that keeps the old one.
ViewAnswer set_view_with_interpreter(std::uint64_t change, const TableView& view, const std::shared_ptr<LongWork>& work)
{
    auto function = helper_function("set_view");
    if (auto* failure = std::get_if<Failure>(&function))
        return failed_view(std::move(failure->text));
    Reference search(python_text(view.search, false));
    // No sort column goes over as -1: a search sorted ascending by column 2 sends (change, text,
    // 2, True), an unsorted one (change, text, -1, ...).
    Reference arguments(search
            ? Py_BuildValue("(KOLO)", static_cast<unsigned long long>(change), search.get(),
                  view.sort_column ? static_cast<long long>(*view.sort_column) : -1LL,
                  view.ascending ? Py_True : Py_False)
            : nullptr);
    // Each step runs only if the one before gave an object, so no Python call follows a failed one
    // and the single test below covers them all.
    Reference keywords(arguments ? PyDict_New() : nullptr);
    Reference report(keywords ? new_long_work_report(work) : nullptr);
    if (!report || PyDict_SetItemString(keywords.get(), "report", report.get()) != 0)
        return failed_view(call_failure().text);

    // The run is registered before `work` learns its number, and `work` drops the number before
    // the run is forgotten. In another order a cancel could pick up a number that no longer, or
    // does not yet, name a run.
    const std::uint64_t run = code_interruption::register_run();
    work->set_interruptible_run(run);
    bool stopped = false;
    Reference prepared(helper_calls::call_stoppable(
        std::get<Reference>(function).get(), arguments.get(), keywords.get(), run, work.get(), stopped));
    work->set_interruptible_run(0);
    code_interruption::forget_run(run);
    // Tested before the missing result, which would otherwise report a stopped call as a failure.
    if (stopped)
        return {ViewAnswer::Status::cancelled, {}, 0, {}};
    if (!prepared)
        return failed_view(call_failure().text);
    // No cancel reaches Python from here on: the view the grid is told of is the one the engine keeps.
    Reference answer(PyObject_CallMethod(prepared.get(), "commit", nullptr));
    if (!answer)
        return failed_view(call_failure().text);
    const auto outline = outline_of(answer.get());
    try {
        // The commit too can answer stale, and then there are no view numbers to read.
        if (outline.value("stale", false))
            return {ViewAnswer::Status::stale, {}, 0, {}};
        return {ViewAnswer::Status::shown,
            {outline.at("view").get<std::uint64_t>(), outline.at("view_rows").get<std::uint64_t>()},
            outline.at("total_rows").get<std::uint64_t>(), {}};
    } catch (const nlohmann::json::exception&) {
        return failed_view("Parse Error: the view's outline is not the JSON the program reads");
    }
}

ViewWindow failed_window(std::string text)
{
    ViewWindow window;
    window.error = std::move(text);
    return window;
}

// Needs the interpreter lock, like setting a view. The result starts as `failed` and gets another
// status only where the answer has proved stale or its rows have been read.
ViewWindow window_with_interpreter(std::uint64_t change, std::uint64_t view, std::size_t first, std::size_t count)
{
    auto function = helper_function("view_window");
    if (auto* failure = std::get_if<Failure>(&function))
        return failed_window(std::move(failure->text));
    // The format's `n` reads a Py_ssize_t, hence the casts; 200 rows from row 400 go over as
    // (change, view, 400, 200).
    Reference arguments(Py_BuildValue("(KKnn)", static_cast<unsigned long long>(change),
        static_cast<unsigned long long>(view), static_cast<Py_ssize_t>(first), static_cast<Py_ssize_t>(count)));
    Reference answer(arguments ? PyObject_Call(std::get<Reference>(function).get(), arguments.get(), nullptr) : nullptr);
    if (!answer)
        return failed_window(call_failure().text);
    // The tuple macros check nothing themselves, so type and length are settled first. The item
    // taken below is borrowed and lives as long as `answer`.
    if (!PyTuple_Check(answer.get()) || PyTuple_GET_SIZE(answer.get()) != 3)
        return failed_window("Parse Error: the window is not an (outline, rows, columns) triple");
    const auto outline = outline_of(PyTuple_GET_ITEM(answer.get(), 0));
    ViewWindow window;
    try {
        if (outline.value("stale", false)) {
            window.status = ViewWindow::Status::stale;
            return window;
        }
        window.view = outline.at("view").get<std::uint64_t>();
        // The first row comes from the answer, not from the request, so it describes the rows
        // actually sent.
        window.first = outline.at("first").get<std::uint64_t>();
        window.shape = {window.view, outline.at("view_rows").get<std::uint64_t>()};
        window.total_rows = outline.at("total_rows").get<std::uint64_t>();
    } catch (const nlohmann::json::exception&) {
        return failed_window("Parse Error: the window's outline is not the JSON the program reads");
    }
    // Gives either a preview, of which only the rows are kept, or a text saying what did not fit.
    auto read = read_preview_columns(answer.get());
    if (auto* preview = std::get_if<DataPreview>(&read)) {
        window.status = ViewWindow::Status::rows;
        window.rows = std::move(preview->rows);
        return window;
    }
    // A pending Python exception takes precedence over the returned text.
    if (PyErr_Occurred())
        return failed_window("Extract Error: " + python_errors::describe_exception());
    return failed_window("Parse Error: " + std::get<std::string>(read));
}

} // namespace

namespace blocking {

ViewAnswer set_table_view(std::uint64_t change, const TableView& view, const std::shared_ptr<LongWork>& work)
{
    // The lambda may capture by reference because its result is needed before this call returns.
    // Passing failed_view lets a failure to enter the interpreter come back as an ordinary answer.
    return with_interpreter([&] { return set_view_with_interpreter(change, view, work); }, failed_view);
}

ViewWindow fetch_view_window(std::uint64_t change, std::uint64_t view, std::size_t first, std::size_t count)
{
    return with_interpreter([&] { return window_with_interpreter(change, view, first, count); }, failed_window);
}

} // namespace blocking

// As in bridge.cpp, each awaited call is built in a statement of its own (GCC 12, see run_blocking.h).
framework::Task<ViewAnswer> set_table_view(std::uint64_t change, TableView view, std::shared_ptr<LongWork> work)
{
    // The closure owns the view and a share of `work`, so neither depends on the caller's objects
    // while the call runs.
    auto call = framework::run_blocking([change, view = std::move(view), work = std::move(work)] {
        return blocking::set_table_view(change, view, work);
    });
    co_return co_await call;
}

framework::Task<ViewWindow> fetch_view_window(
    std::uint64_t change, std::uint64_t view, std::size_t first, std::size_t count)
{
    auto call = framework::run_blocking(
        [change, view, first, count] { return blocking::fetch_view_window(change, view, first, count); });
    co_return co_await call;
}

} // namespace vellora

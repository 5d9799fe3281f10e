/*
 * Carries calls from C++ into one Python module: look a function up by name, build its text
 * arguments, run it under a stoppable run, and view the strings that come back. A failed lookup
 * returns a Failure whose text has already used up the pending exception, so the caller has
 * nothing left to clear.
 */
#include "python_engine/helper_calls.h"

#include "python_engine/code_interruption.h"
#include "python_engine/long_work_report.h"
#include "python_engine/python_errors.h"

namespace vellora::helper_calls {

using python_support::Reference;

namespace {

constexpr const char* helper_module = "bridge_helper";

} // namespace

Failure call_failure() { return {"Call Error: " + python_errors::describe_exception()}; }

Or<Reference> helper_function(const char* name)
{
    Reference module_name(PyUnicode_FromString(helper_module));
    Reference module(module_name ? PyImport_Import(module_name.get()) : nullptr);
    if (!module)
        return Failure{"Import Error: " + python_errors::describe_exception()};
    Reference function(PyObject_GetAttrString(module.get(), name));
    if (!function)
        return call_failure();
    return function;
}

Reference python_text(const std::string& text, bool path)
{
    return Reference(
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), path ? "surrogateescape" : nullptr));
}

std::optional<std::string_view> utf8_of(PyObject* text)
{
    if (!PyUnicode_Check(text))
        return std::nullopt;
    Py_ssize_t size = 0;
    // The bytes belong to the str object itself, so the returned view is valid only while the
    // caller keeps `text` alive.
    const char* utf8 = PyUnicode_AsUTF8AndSize(text, &size);
    if (!utf8) {
        PyErr_Clear();
        return std::nullopt;
    }
    return std::string_view(utf8, static_cast<std::size_t>(size));
}

Reference call_stoppable(
    PyObject* function, PyObject* arguments, PyObject* keywords, std::uint64_t run, const LongWork* work, bool& stopped)
{
    stopped = false;
    Reference result;
    // When the run cannot begin, the function is not called and end_run is skipped.
    if (!code_interruption::begin_run(run)) {
        stopped = true;
        return result;
    }
    result.reset(PyObject_Call(function, arguments, keywords));
    const bool interrupted = code_interruption::end_run(run);
    // A cancelled load unwinds with the KeyboardInterrupt its report raised.
    if (!result && (interrupted || (work && work->cancelled())) && keyboard_interrupt_pending()) {
        // Only the stop's own KeyboardInterrupt is cleared; another exception stays pending for
        // the caller to describe.
        PyErr_Clear();
        stopped = true;
    }
    return result;
}

} // namespace vellora::helper_calls

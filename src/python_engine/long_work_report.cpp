/*
 * Gives Python a callable that feeds a LongWork. A capsule owning a heap-allocated shared_ptr is
 * bound as the callable's self, which keeps the work alive as long as the callable. Each call
 * parses the figures, records them, and then turns a cancel into an exception.
 */
#include "python_engine/python_support.h"

#include "python_engine/long_work_report.h"

#include <algorithm>
#include <string_view>

namespace vellora {

namespace {

constexpr const char* capsule_name = "vellora.long_work";

LongWork::Unit unit_named(std::string_view name)
{
    if (name == "read")
        return LongWork::Unit::read_bytes;
    if (name == "unpacked")
        return LongWork::Unit::unpacked_bytes;
    if (name == "rows read")
        return LongWork::Unit::read_rows;
    if (name == "rows")
        return LongWork::Unit::written_rows;
    return LongWork::Unit::none;
}

PyObject* report(PyObject* self, PyObject* args)
{
    long long done = 0;
    long long total = 0;
    const char* unit = "";
    if (!PyArg_ParseTuple(args, "LLs", &done, &total, &unit))
        return nullptr;
    auto* work = static_cast<std::shared_ptr<LongWork>*>(PyCapsule_GetPointer(self, capsule_name));
    if (!work)
        return nullptr;
    // A negative total is stored as 0, meaning unknown: (5, -1, "rows") records 5 of 0 written
    // rows. A negative `done` skips only the recording, and the cancel check below still runs.
    if (done >= 0)
        (*work)->record(
            {static_cast<std::uint64_t>(done), static_cast<std::uint64_t>(std::max(total, 0LL)), unit_named(unit)});
    if ((*work)->cancelled()) {
        PyErr_SetString(PyExc_KeyboardInterrupt, "cancelled");
        return nullptr;
    }
    Py_RETURN_NONE;
}

// Static because the callable keeps a pointer to this definition.
PyMethodDef report_definition = {"report", report, METH_VARARGS, "Records how far a long work has come."};

void release(PyObject* capsule)
{
    delete static_cast<std::shared_ptr<LongWork>*>(PyCapsule_GetPointer(capsule, capsule_name));
}

} // namespace

PyObject* new_long_work_report(std::shared_ptr<LongWork> work)
{
    auto* owned = new std::shared_ptr<LongWork>(std::move(work));
    PyObject* capsule = PyCapsule_New(owned, capsule_name, release);
    if (!capsule) {
        delete owned;
        return nullptr;
    }
    PyObject* callable = PyCFunction_New(&report_definition, capsule);
    // The callable holds its own reference to the capsule. If creating it failed, this drops the
    // last one and release() frees the shared_ptr.
    Py_DECREF(capsule);
    return callable;
}

bool keyboard_interrupt_pending() { return PyErr_ExceptionMatches(PyExc_KeyboardInterrupt) != 0; }

} // namespace vellora

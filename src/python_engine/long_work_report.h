#pragma once

// The Python side of LongWork: the `report(done, total, unit)` callable that the helper's loads and
// exports call between blocks. python_support.h (Python.h) must come first.
#include "python_engine/long_work.h"

#include <memory>

namespace vellora {

// A new reference to a callable that records its figures in `work` (a `done` below 0 records
// nothing) and raises KeyboardInterrupt once `work` is cancelled; nullptr with a Python error set.
// Call with the interpreter lock held.
PyObject* new_long_work_report(std::shared_ptr<LongWork> work);

// Whether the pending Python exception is a KeyboardInterrupt (the way a cancelled work unwinds).
bool keyboard_interrupt_pending();

} // namespace vellora

#pragma once

// Small owners for CPython handles, shared by the interpreter bootstrap and the bridge. Python.h
// has to come before any standard header, so this header goes first in the files that use it.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>

namespace vellora::python_support {

struct ReferenceRelease {
    void operator()(PyObject* object) const { Py_XDECREF(object); }
};

// A strong reference, released when the owner goes; only valid while the interpreter lock is held.
using Reference = std::unique_ptr<PyObject, ReferenceRelease>;

// Holds the interpreter lock for one scope, from any thread (the thread gets a Python thread state
// on first use). Declare it before any Reference so the references go first.
class InterpreterLock {
public:
    InterpreterLock() : state_(PyGILState_Ensure()) {}
    ~InterpreterLock() { PyGILState_Release(state_); }
    InterpreterLock(const InterpreterLock&) = delete;
    InterpreterLock& operator=(const InterpreterLock&) = delete;

private:
    PyGILState_STATE state_;
};

} // namespace vellora::python_support

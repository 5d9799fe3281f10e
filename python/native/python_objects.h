#pragma once

// What the module's reading and writing halves share on the Python side: an owned reference and
// the module's own exception types. Python.h must come first in every file that includes this.
#include <Python.h>

namespace vellora::xlsx::python {

// An owned reference, released when it goes out of scope.
class Ref {
public:
    explicit Ref(PyObject* owned = nullptr) : object(owned) {}
    ~Ref() { Py_XDECREF(object); }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;

    void reset(PyObject* owned = nullptr)
    {
        PyObject* old = object;
        object = owned;
        Py_XDECREF(old);
    }
    PyObject* release()
    {
        PyObject* owned = object;
        object = nullptr;
        return owned;
    }
    explicit operator bool() const { return object != nullptr; }

    PyObject* object = nullptr;
};

// xlsx_native.LimitExceeded (a ValueError) and xlsx_native.Unsupported, made when the module
// loads.
inline PyObject* limit_exceeded_error = nullptr;
inline PyObject* unsupported_error = nullptr;

} // namespace vellora::xlsx::python

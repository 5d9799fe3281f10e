#pragma once

// How the bridge puts a Python exception into words. python_support.h (Python.h) must come first.

#include <string>

namespace vellora::python_errors {

// "<type's qualified name>: <str() of the exception>" for the pending exception, which is cleared.
// Call with the interpreter lock held.
std::string describe_exception();

// UTF-8 of a str for a message: unencodable characters are escaped rather than lost.
std::string message_text(PyObject* text);

} // namespace vellora::python_errors

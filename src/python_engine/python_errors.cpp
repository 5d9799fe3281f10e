/*
 * Takes the pending Python exception out of the interpreter and words it as type name and message.
 * Steps that can themselves fail clear their own error and use a substitute text.
 */
#include "python_engine/python_support.h"

#include "python_engine/python_errors.h"

namespace vellora::python_errors {

using python_support::Reference;

std::string message_text(PyObject* text)
{
    Reference bytes(PyUnicode_AsEncodedString(text, "utf-8", "backslashreplace"));
    if (!bytes) {
        PyErr_Clear();
        return {};
    }
    return std::string(PyBytes_AS_STRING(bytes.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get())));
}

namespace {

std::string type_name(PyObject* type)
{
    Reference qualified(PyObject_GetAttrString(type, "__qualname__"));
    if (qualified && PyUnicode_Check(qualified.get()))
        return message_text(qualified.get());
    PyErr_Clear();
    if (!PyType_Check(type))
        return "Exception";
    // tp_name may include the module path: "pkg.mod.Error" gives "Error".
    const std::string full = reinterpret_cast<PyTypeObject*>(type)->tp_name;
    const auto dot = full.rfind('.');
    return dot == std::string::npos ? full : full.substr(dot + 1);
}

} // namespace

std::string describe_exception()
{
    PyObject* raw_type = nullptr;
    PyObject* raw_value = nullptr;
    PyObject* raw_traceback = nullptr;
    PyErr_Fetch(&raw_type, &raw_value, &raw_traceback);
    if (!raw_type)
        return "SystemError: a Python call failed without an exception";
    // Normalizing may replace all three pointers, so the References take ownership only
    // afterwards.
    PyErr_NormalizeException(&raw_type, &raw_value, &raw_traceback);
    const Reference type(raw_type);
    const Reference value(raw_value);
    const Reference traceback(raw_traceback);

    std::string description = type_name(type.get()) + ": ";
    // str() can run the exception class's own Python code, which may raise in turn.
    Reference text(value ? PyObject_Str(value.get()) : nullptr);
    if (text) {
        description += message_text(text.get());
    } else {
        PyErr_Clear();
        description += "<exception str() failed>";
    }
    return description;
}

} // namespace vellora::python_errors

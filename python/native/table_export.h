#pragma once

// xlsx_native.write_table: a table's columns, as bridge_helper hands them over, into an .xlsx
// workbook, each cell as pandas' Excel export writes it. Python.h must come first.
#include <Python.h>

namespace vellora::xlsx::python {

// Readies the datetime C API for this half of the module; false with a Python error set.
bool prepare_table_export();

// write_table(path, header, columns, row_count, convert); see module.cpp.
PyObject* write_table(PyObject* module, PyObject* args);

} // namespace vellora::xlsx::python

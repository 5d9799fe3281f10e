#pragma once

#include "python_engine/python_support.h"

#include "records/records.h"

#include <string>
#include <variant>

namespace vellora {

// Reads the `(outline, row_count, columns)` triple that the module's `*_preview_columns` calls
// return into a preview: the outline is preview JSON without rows, and each column is a list of
// texts or a contiguous buffer (bytes, an array) of native int64 or float64 values, turned into
// texts here as the module would turn them. Call with the interpreter lock held. A triple of the wrong shape gives a
// description of what is wrong; when a Python call failed on the way, its exception is pending.
std::variant<DataPreview, std::string> read_preview_columns(PyObject* triple);

} // namespace vellora

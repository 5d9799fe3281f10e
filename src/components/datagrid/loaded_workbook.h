#pragma once

#include "framework/signal.h"
#include "python_engine/workbook_sheets.h"

namespace vellora {

// The worksheets of the workbook the loaded table came from (none for other files). A load sets
// it, and so do undo and redo, which can bring back a table from another sheet or another file.
// Main thread only.
framework::Signal<WorkbookSheets>& loaded_workbook();

} // namespace vellora

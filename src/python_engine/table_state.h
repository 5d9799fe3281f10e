#pragma once

#include "python_engine/data_history.h"
#include "python_engine/workbook_sheets.h"
#include "records/records.h"
#include "records/table_view.h"

#include <cstdint>

namespace vellora {

// Which table an answer describes: its step (the id in the steps list; 0 when nothing was ever
// loaded) and the engine's count of changes of the current table when the answer was made.
// `change` orders answers: a larger one is newer. 0 means the engine could not answer at all.
struct TableStamp {
    std::uint64_t step = 0;
    std::uint64_t change = 0;
    bool operator==(const TableStamp&) const = default;
};

// The engine's current table as one consistent picture: its stamp, its preview (a load's first
// rows; the whole preview otherwise), the worksheets it came from, the history around it, and the
// grid's view of it: the one the user left this step with, and its shape when the engine has it
// worked out (always for a view that neither searches nor sorts).
struct TableState {
    TableStamp stamp;
    DataPreview preview;
    WorkbookSheets sheets;
    DataHistory history;
    TableView view;
    ViewShape view_shape;
    bool operator==(const TableState&) const = default;
};

} // namespace vellora

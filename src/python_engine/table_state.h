#pragma once

#include "python_engine/data_history.h"
#include "python_engine/workbook_sheets.h"
#include "records/records.h"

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
// rows; the whole preview otherwise), the worksheets it came from, and the history around it.
struct TableState {
    TableStamp stamp;
    DataPreview preview;
    WorkbookSheets sheets;
    DataHistory history;
    bool operator==(const TableState&) const = default;
};

} // namespace vellora

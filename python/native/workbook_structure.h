#pragma once

// Where a workbook keeps its worksheets, read from the package's content types, the workbook and
// its relationships; and which of its cell styles show dates.
#include "package_archive.h"

#include <string>
#include <vector>

namespace vellora::xlsx {

struct FirstSheet {
    std::string part;
    std::string shared_strings_part; // empty when the workbook has none
    // date_styles[s]: whether a number in a cell of style s is a date or time.
    std::vector<bool> date_styles;
    bool date1904 = false;
};

// A worksheet as the workbook lists it; chart sheets are not worksheets.
struct WorksheetEntry {
    std::string name;
    std::string part;
    bool hidden = false; // hidden or very hidden
};

// The worksheets in workbook order, each with a part in the package.
std::vector<WorksheetEntry> list_worksheets(Archive& archive);

// The worksheet at `position` of list_worksheets. Throws Unsupported when the workbook has no
// worksheet there that this reader can find.
FirstSheet locate_worksheet(Archive& archive, std::size_t position);

inline FirstSheet locate_first_sheet(Archive& archive) { return locate_worksheet(archive, 0); }

} // namespace vellora::xlsx

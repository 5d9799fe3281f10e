#pragma once

// Where a workbook keeps its first worksheet, read from the package's content types, the
// workbook and its relationships; and which of its cell styles show dates.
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

// Throws Unsupported when the workbook has no worksheet this reader can find.
FirstSheet locate_first_sheet(Archive& archive);

} // namespace vellora::xlsx

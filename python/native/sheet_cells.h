#pragma once

// The cells of one worksheet part, typed as openpyxl types them for pandas.
#include "package_archive.h"

#include <string>
#include <vector>

namespace vellora::xlsx {

// Fills `sheet` (whose shared strings are already read) with the cells of `part`. A number in a
// cell whose style s has date_styles[s] set becomes a date or time, counted from 1904 when
// `date1904`. Throws LimitExceeded past the limits' cell count, Unsupported for cells this reader
// does not reproduce faithfully.
void read_sheet_cells(Archive& archive, const std::string& part, const std::vector<bool>& date_styles, bool date1904,
    const ReadLimits& limits, Sheet& sheet);

} // namespace vellora::xlsx

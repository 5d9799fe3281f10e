#include "xlsx_reader.h"

#include "package_archive.h"
#include "shared_strings.h"
#include "sheet_cells.h"
#include "workbook_structure.h"

namespace vellora::xlsx {

Sheet read_first_sheet(const std::string& path, const ReadLimits& limits)
{
    Archive archive(path, limits);
    const FirstSheet first = locate_first_sheet(archive);
    Sheet sheet;
    if (!first.shared_strings_part.empty())
        read_shared_strings(archive, first.shared_strings_part, sheet.shared_strings, limits.max_cells);
    read_sheet_cells(archive, first.part, first.date_styles, first.date1904, limits, sheet);
    return sheet;
}

} // namespace vellora::xlsx

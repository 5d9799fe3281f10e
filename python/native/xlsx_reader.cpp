/*
 * Reads one worksheet by locating its part, then filling a single Sheet from the shared strings
 * and the cells in turn; listing the names stops at the workbook's structure and unpacks no cells.
 */
#include "xlsx_reader.h"

#include "package_archive.h"
#include "shared_strings.h"
#include "sheet_cells.h"
#include "workbook_structure.h"

namespace vellora::xlsx {

Sheet read_first_sheet(const std::string& path, const ReadLimits& limits) { return read_worksheet(path, 0, limits); }

Sheet read_worksheet(
    const std::string& path, std::size_t position, const ReadLimits& limits, const SheetProgress& progress)
{
    Archive archive(path, limits);
    const FirstSheet found = locate_worksheet(archive, position);
    if (progress) {
        // The total comes from the sizes the archive declares, before these parts are unpacked; a
        // shared strings part that is named but absent adds 0.
        const std::uint64_t total = archive.declared_size(found.part) +
            (found.shared_strings_part.empty() || !archive.contains(found.shared_strings_part)
                    ? 0
                    : archive.declared_size(found.shared_strings_part));
        progress(0, total);
        // Holding `progress` by reference is enough because the archive keeping this callback is
        // destroyed when the function ends.
        archive.watch_blocks([&progress, total](std::uint64_t unpacked) { progress(unpacked, total); });
    }
    Sheet sheet;
    if (!found.shared_strings_part.empty())
        read_shared_strings(archive, found.shared_strings_part, sheet.shared_strings, limits.max_cells);
    read_sheet_cells(archive, found.part, found.date_styles, found.date1904, limits, sheet);
    return sheet;
}

std::vector<WorksheetName> worksheet_names(const std::string& path, const ReadLimits& limits)
{
    Archive archive(path, limits);
    std::vector<WorksheetName> names;
    for (const auto& entry : list_worksheets(archive))
        names.push_back(WorksheetName{entry.name, entry.hidden});
    return names;
}

} // namespace vellora::xlsx

#pragma once

// The parts of an exported workbook besides its worksheet: the same for every table but for the
// creation time.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vellora::xlsx {

inline constexpr std::string_view worksheet_part_name = "xl/worksheets/sheet1.xml";

struct PackagePart {
    std::string_view name;
    std::string content;
};

// The parts of a workbook created `created_unix_seconds` after 1970-01-01 00:00 UTC. Its cell
// formats are those CellStyle (sheet_xml.h) counts.
std::vector<PackagePart> fixed_package_parts(std::int64_t created_unix_seconds);

// "2024-05-06T07:08:09Z".
std::string w3c_date_time(std::int64_t unix_seconds);

} // namespace vellora::xlsx

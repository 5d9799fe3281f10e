#pragma once

// Puts separately compressed worksheet rows into a workbook package that libxlsxwriter wrote with
// the rows held back (an empty sheetData element), keeping every other part as it wrote them.
#include "deflate_stream.h"

#include <stdexcept>
#include <string>

namespace vellora::xlsx {

// The package does not have the shape the rows are meant for; nothing was changed.
struct PackageMismatch : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Rewrites the package at `path` with `rows` (compressed XML of the sheet's row elements) inside
// the sheetData element of the member `sheet_member`. The other members are copied in order,
// compressed at `level`. Throws PackageMismatch before touching the file when the member is
// missing or its sheetData is not empty, std::runtime_error when writing fails.
void insert_sheet_rows(const std::string& path, const std::string& sheet_member, const DeflatedPiece& rows, int level);

} // namespace vellora::xlsx

#pragma once

// Reads the first worksheet of an .xlsx workbook into columns of typed cells, without Python.
// Cell values follow what openpyxl's read-only reader gives pandas, so the table built from them
// matches pandas.read_excel(engine="openpyxl"); whatever this reader does not handle the same way
// is reported as Unsupported so that the caller can use openpyxl instead.
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vellora::xlsx {

// The workbook is larger than the caller allows; it must be refused, not read another way.
struct LimitExceeded : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Something this reader does not reproduce faithfully (or a damaged file): read it another way.
struct Unsupported : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct ReadLimits {
    std::uint64_t max_cells = 0;
    std::uint64_t max_uncompressed_bytes = 0;
    double max_expansion_ratio = 0;
    // 0: every row; otherwise the sheet is read up to its header row and this many rows after it
    // (by row number), and the rest of its part is not unpacked.
    std::uint64_t max_rows = 0;
};

// BigInteger: a whole number past 64 bits, kept as its double (pandas sees a Python int).
enum class CellKind : std::uint8_t {
    Empty,
    Integer,
    BigInteger,
    Real,
    SharedText,
    InlineText,
    Boolean,
    Error,
    Date,
    Time
};

struct Cell {
    CellKind kind = CellKind::Empty;
    union {
        std::int64_t integer;
        double real;
        std::uint32_t text;
        bool boolean;
        // Date: microseconds since 0001-01-01 00:00; Time: microseconds since midnight.
        std::int64_t micros;
    };
    Cell() : integer(0) {}
};

struct Sheet {
    // columns[c][r]: every column has `row_count` cells; row 0 is the header row.
    std::vector<std::vector<Cell>> columns;
    std::size_t row_count = 0;
    std::vector<std::string> shared_strings;
    std::vector<std::string> inline_strings;
};

Sheet read_first_sheet(const std::string& path, const ReadLimits& limits);

// Called between blocks of a sheet being read, with the bytes of the sheet (its cells and its
// workbook's shared texts) unpacked so far and in all. Whatever it throws ends the read.
using SheetProgress = std::function<void(std::uint64_t unpacked, std::uint64_t total)>;

// Reads the worksheet at `position` in workbook order (chart sheets are not counted).
Sheet read_worksheet(
    const std::string& path, std::size_t position, const ReadLimits& limits, const SheetProgress& progress = {});

// A worksheet's name and whether the workbook hides it, in workbook order.
struct WorksheetName {
    std::string name;
    bool hidden = false;
};
std::vector<WorksheetName> worksheet_names(const std::string& path, const ReadLimits& limits);

// Whether a number format shows a date or time (the first section holds a date or time code
// outside quoted literals and locale brackets).
bool is_date_format(const std::string& format);

} // namespace vellora::xlsx

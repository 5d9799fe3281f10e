#pragma once

// Writes one worksheet with libxlsxwriter in constant-memory mode: rows go out as they are
// written, so memory stays flat however long the table is. Cells must come row by row, left to
// right.
#include "deflate_stream.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

namespace vellora::xlsx {

struct WriteFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ZIP64 only where the sheet may pass 4 GB unpacked; some readers dislike it otherwise.
enum class Zip64 { Off, On };

// Whether a moment is a plain date or a date and time (they are counted slightly differently).
enum class Moment { Date, DateAndTime };

class SheetWriter {
public:
    enum class Style { None, Header, Date, DateTime, Days };

    SheetWriter(const std::string& path, Zip64 zip64);
    ~SheetWriter();
    SheetWriter(const SheetWriter&) = delete;
    SheetWriter& operator=(const SheetWriter&) = delete;

    void number(std::uint32_t row, std::uint16_t column, double value, Style style = Style::None);
    // `value`: UTF-8 ending in NUL, with no NUL before (libxlsxwriter takes C strings).
    void text(std::uint32_t row, std::uint16_t column, const char* value, Style style = Style::None);
    void boolean(std::uint32_t row, std::uint16_t column, bool value, Style style = Style::None);
    // A blank cell is only written when it carries a style.
    void blank(std::uint32_t row, std::uint16_t column, Style style);
    // Finishes the file; without it the destructor still releases everything. Throws
    // PackageMismatch (see workbook_package.h) when the file must be written another way.
    void close();

private:
    lxw_format* format(Style style) const;
    void check(int error, const char* what) const;

    lxw_workbook* workbook_ = nullptr;
    lxw_worksheet* sheet_ = nullptr;
    lxw_format* header_ = nullptr;
    lxw_format* date_ = nullptr;
    lxw_format* date_time_ = nullptr;
    lxw_format* days_ = nullptr;
    std::string path_;
    // The sheet's rows, compressed on a second thread while later rows are still being written.
    std::unique_ptr<DeflateStream> rows_;
};

// Serial day number as Excel counts it (1900 system, with its phantom 29 February 1900) for a
// moment given in microseconds since 1970-01-01.
double excel_serial_from_unix_micros(std::int64_t micros, Moment moment);

// "A1"-style name of a zero-based cell.
std::string cell_name(std::uint32_t row, std::uint16_t column);

} // namespace vellora::xlsx

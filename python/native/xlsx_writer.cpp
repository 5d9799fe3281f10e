#include "xlsx_writer.h"

#include "workbook_package.h"

#include <xlsxwriter.h>
#include <zlib.h>

#include <cstdio>

namespace vellora::xlsx {

namespace {

// The member libxlsxwriter names its first worksheet.
constexpr const char* first_sheet_member = "xl/worksheets/sheet1.xml";
// zlib's level 5 compresses sheet XML about half again as fast as its default 6, for files a
// percent or two larger: the rows are most of an export's time.
constexpr int rows_compression_level = 5;

} // namespace

SheetWriter::SheetWriter(const std::string& path, Zip64 zip64) : path_(path)
{
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.use_zip64 = zip64 == Zip64::On ? LXW_TRUE : LXW_FALSE;
    workbook_ = workbook_new_opt(path.c_str(), &options);
    if (!workbook_)
        throw WriteFailed("cannot create the workbook");
    sheet_ = workbook_add_worksheet(workbook_, nullptr);
    header_ = workbook_add_format(workbook_);
    date_ = workbook_add_format(workbook_);
    date_time_ = workbook_add_format(workbook_);
    days_ = workbook_add_format(workbook_);
    if (!sheet_ || !header_ || !date_ || !date_time_ || !days_) {
        workbook_close(workbook_);
        throw WriteFailed("cannot create the worksheet");
    }
    // The header looks as pandas' Excel export has always made it.
    format_set_bold(header_);
    format_set_border(header_, LXW_BORDER_THIN);
    format_set_align(header_, LXW_ALIGN_CENTER);
    format_set_align(header_, LXW_ALIGN_VERTICAL_TOP);
    format_set_num_format(date_, "YYYY-MM-DD");
    format_set_num_format(date_time_, "YYYY-MM-DD HH:MM:SS");
    format_set_num_format(days_, "0");

    // In constant-memory mode libxlsxwriter writes each finished row's XML to the sheet's
    // temporary file, copies that file into the package when the workbook closes and only then
    // compresses it: formatting and compressing, the two big costs, run one after the other. Its
    // row stream goes instead to a stream compressed on a second thread as the rows come; it
    // then reads back as empty, and the compressed rows are put into the package afterwards.
    if (sheet_->optimize_tmpfile && sheet_->file == sheet_->optimize_tmpfile) {
        try {
            rows_ = std::make_unique<DeflateStream>(rows_compression_level);
        } catch (const std::exception& error) {
            workbook_close(workbook_);
            workbook_ = nullptr;
            throw WriteFailed(error.what());
        }
        std::fclose(sheet_->optimize_tmpfile);
        sheet_->optimize_tmpfile = rows_->file();
        sheet_->file = rows_->file();
    }
}

SheetWriter::~SheetWriter()
{
    if (workbook_)
        workbook_close(workbook_);
}

void SheetWriter::close()
{
    lxw_workbook* workbook = workbook_;
    workbook_ = nullptr;
    check(workbook_close(workbook), "cannot finish the workbook");
    if (!rows_)
        return;
    DeflatedPiece rows;
    try {
        rows = rows_->finish();
    } catch (const std::runtime_error& error) {
        throw WriteFailed(error.what());
    }
    // A sheet without a single cell has no rows to put back.
    if (rows.plain_size == 0)
        return;
    try {
        insert_sheet_rows(path_, first_sheet_member, rows, rows_compression_level);
    } catch (const PackageMismatch&) {
        throw;
    } catch (const std::runtime_error& error) {
        throw WriteFailed(error.what());
    }
}

lxw_format* SheetWriter::format(Style style) const
{
    switch (style) {
    case Style::Header:
        return header_;
    case Style::Date:
        return date_;
    case Style::DateTime:
        return date_time_;
    case Style::Days:
        return days_;
    case Style::None:
        break;
    }
    return nullptr;
}

void SheetWriter::check(int error, const char* what) const
{
    if (error != LXW_NO_ERROR)
        throw WriteFailed(std::string(what) + ": " + lxw_strerror(static_cast<lxw_error>(error)));
}

void SheetWriter::number(std::uint32_t row, std::uint16_t column, double value, Style style)
{
    check(worksheet_write_number(sheet_, row, column, value, format(style)), "cannot write a number");
}

void SheetWriter::text(std::uint32_t row, std::uint16_t column, const char* value, Style style)
{
    check(worksheet_write_string(sheet_, row, column, value, format(style)), "cannot write a text");
}

void SheetWriter::boolean(std::uint32_t row, std::uint16_t column, bool value, Style style)
{
    check(worksheet_write_boolean(sheet_, row, column, value ? 1 : 0, format(style)), "cannot write a boolean");
}

void SheetWriter::blank(std::uint32_t row, std::uint16_t column, Style style)
{
    if (style != Style::None)
        check(worksheet_write_blank(sheet_, row, column, format(style)), "cannot write a blank cell");
}

double excel_serial_from_unix_micros(std::int64_t micros, Moment moment)
{
    // 1899-12-31 is day 0; 1970-01-01 is 25,568 days later.
    constexpr std::int64_t micros_per_day = 86'400'000'000;
    constexpr std::int64_t epoch_offset_days = 25'568;
    std::int64_t days = micros / micros_per_day;
    std::int64_t rest = micros % micros_per_day;
    if (rest < 0) {
        rest += micros_per_day;
        --days;
    }
    days += epoch_offset_days;
    const auto seconds = static_cast<double>(rest / 1'000'000);
    const auto fraction = static_cast<double>(rest % 1'000'000) / 1e6;
    double serial = static_cast<double>(days) + (seconds + fraction) / 86400.0;
    // Like the Python xlsxwriter that pandas exports with: a date and time on 1900-01-01 is taken
    // for a time of day alone.
    if (moment == Moment::DateAndTime && days == 1)
        serial -= 1;
    if (serial > 59)
        serial += 1;
    return serial;
}

std::string cell_name(std::uint32_t row, std::uint16_t column)
{
    std::string letters;
    for (unsigned number = column + 1u; number > 0; number = (number - 1) / 26)
        letters.insert(letters.begin(), static_cast<char>('A' + (number - 1) % 26));
    return letters + std::to_string(row + 1);
}

} // namespace vellora::xlsx

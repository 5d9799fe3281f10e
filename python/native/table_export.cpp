/*
 * Exports a header and typed columns from Python to an .xlsx workbook. write_table parses the
 * arguments, take_columns ties each column to a raw buffer or a list, and TableCells turns one
 * value at a time into a CellValue that write_cell hands to the SheetWriter. rows_with_cells and
 * sheet_size_bound go over the table first, because the SheetWriter needs the row count and a size
 * bound when it is built. Helpers that can fail return false with a Python error set, and
 * write_table turns exceptions from the writing into Python errors. prepare_table_export must have
 * succeeded earlier, since the datetime checks use the API it loads.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <datetime.h>

#include "table_export.h"

#include "civil_date.h"
#include "excel_serial.h"
#include "grouped_number.h"
#include "python_objects.h"
#include "xlsx_writer.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace vellora::xlsx::python {

namespace {

// Compared with Python string lengths, which count code points and not UTF-8 bytes: a text of
// 32,767 passes and one of 32,768 is refused. It also caps the size assumed for texts the
// converter has yet to produce.
constexpr std::size_t excel_text_limit = 32767;
// A worksheet's rows (the header's included) and columns.
constexpr Py_ssize_t sheet_rows_limit = 1'048'576;
// The limit fits std::uint16_t, so once write_table has checked the width, the casts of column
// indexes lose nothing.
constexpr Py_ssize_t sheet_columns_limit = 16'384;
// 24 * 60 * 60 * 1,000,000, to turn whole days into the microseconds that the serial conversion
// takes.
constexpr std::int64_t micros_per_day = 86'400'000'000;
// How often a long export looks for Ctrl+C.
constexpr std::size_t rows_between_signal_checks = 65536;

// Owns one Python buffer export for as long as the column is in use. Copying is deleted because
// two copies would release the same export twice.
struct BufferView {
    Py_buffer view{};
    bool held = false;
    BufferView() = default;
    BufferView(const BufferView&) = delete;
    BufferView& operator=(const BufferView&) = delete;
    ~BufferView()
    {
        if (held)
            PyBuffer_Release(&view);
    }
    // Binds to the object's memory and checks its length in bytes; the element type is not
    // checked. Three doubles, for instance, must come as exactly 24 bytes.
    bool take(PyObject* object, std::size_t expected_bytes)
    {
        if (PyObject_GetBuffer(object, &view, PyBUF_C_CONTIGUOUS) != 0)
            return false;
        // Set before the size check, so that the destructor also releases a buffer that is refused
        // for its size.
        held = true;
        if (static_cast<std::size_t>(view.len) != expected_bytes) {
            PyErr_SetString(PyExc_ValueError, "a column buffer has the wrong size");
            return false;
        }
        return true;
    }
    // The index is not checked here: it must lie below the row count whose size take() verified.
    // Copying with memcpy makes the read independent of how the buffer is aligned.
    template <typename T>
    T at(std::size_t index) const
    {
        T value;
        std::memcpy(&value, static_cast<const char*>(view.buf) + index * sizeof(T), sizeof(T));
        return value;
    }
};

enum class ColumnKind { Number, Boolean, DateTime, Object };

// One column's source. Number, Boolean and DateTime columns read from `values`, Object columns
// from `list`; `missing` holds one byte per row and is read only when `has_missing` is set.
struct OutputColumn {
    ColumnKind kind = ColumnKind::Object;
    BufferView values;
    BufferView missing;
    bool has_missing = false;
    PyObject* list = nullptr; // borrowed from the argument
};

// What one cell of the table becomes in the sheet; with Kind::None, nothing.
struct CellValue {
    // None leaves a gap in the sheet, while Blank writes a cell that has a style but no value.
    enum class Kind { None, Blank, Number, Text, Boolean };
    Kind kind = Kind::None;
    CellStyle style = CellStyle::None;
    double number = 0;
    bool boolean = false;
    std::string_view text; // UTF-8 held by a str of the table's, or by `converted`
    Ref converted;         // what the cell converter made of a value of another type

    // Must run before each new value, as one CellValue is reused for many cells. Releasing
    // `converted` can leave `text` pointing at freed memory, so a cell has to be written out
    // before the next clear.
    void clear(CellStyle with)
    {
        kind = Kind::None;
        style = with;
        converted.reset();
    }
    // A blank cell is only written when it carries a style.
    void set_blank() { kind = style == CellStyle::None ? Kind::None : Kind::Blank; }
    // Dates and durations carry their number format unless the cell has a style already.
    void set_number(double value, CellStyle unless_styled = CellStyle::None)
    {
        kind = Kind::Number;
        number = value;
        if (style == CellStyle::None)
            style = unless_styled;
    }
};

// Turns the table's values into cells, as pandas' Excel export writes them.
class TableCells {
public:
    // Keeps borrowed pointers and a reference to `columns`, so the arguments and the vector must
    // outlive this object.
    TableCells(PyObject* header, const std::vector<OutputColumn>& columns, PyObject* convert)
        : header_(header), columns_(columns), convert_(convert)
    {
    }

    // Each is false with a Python error set when the value cannot go into a cell.
    bool header_cell(std::uint16_t column, CellValue& cell)
    {
        // The Header style is set before conversion. An empty or None header therefore still
        // becomes a styled blank cell, where the same value in a data row becomes no cell at all.
        cell.clear(CellStyle::Header);
        return object(PyList_GET_ITEM(header_, column), 0, column, cell, 0);
    }

    bool data_cell(std::size_t row, std::uint16_t column, CellValue& cell)
    {
        cell.clear(CellStyle::None);
        const OutputColumn& source = columns_[column];
        // The mask goes first, so whatever value lies under a missing entry is ignored and the
        // cell stays Kind::None.
        if (source.has_missing && source.missing.at<std::uint8_t>(row))
            return true;
        switch (source.kind) {
        case ColumnKind::Number:
            number(source.values.at<double>(row), cell);
            return true;
        case ColumnKind::Boolean:
            cell.kind = CellValue::Kind::Boolean;
            cell.boolean = source.values.at<std::uint8_t>(row) != 0;
            return true;
        case ColumnKind::DateTime: {
            const auto nanos = source.values.at<std::int64_t>(row);
            if (nanos == std::numeric_limits<std::int64_t>::min())
                return true; // NaT
            // Rounds down rather than towards zero, so times before 1970 do not move forward:
            // -1,500 ns gives -1 by division, then -2 because the remainder is negative.
            const std::int64_t micros = nanos / 1000 - (nanos % 1000 < 0 ? 1 : 0);
            cell.set_number(excel_serial_from_unix_micros(micros, Moment::DateAndTime), CellStyle::DateTime);
            return true;
        }
        case ColumnKind::Object:
            // The header takes sheet row 0, so data row 0 is sheet row 1, and an error about its
            // first column names A2.
            return object(PyList_GET_ITEM(source.list, row), static_cast<std::uint32_t>(row + 1), column, cell, 0);
        }
        return true;
    }

private:
    // Days from 1 January 1970, negative before it. It serves datetimes too, because datetime is a
    // subclass of date and the field macros work on both.
    static std::int64_t unix_days(PyObject* date)
    {
        return days_from_civil(PyDateTime_GET_YEAR(date), static_cast<unsigned>(PyDateTime_GET_MONTH(date)),
                   static_cast<unsigned>(PyDateTime_GET_DAY(date))) -
            unix_epoch_days;
    }

    static void number(double value, CellValue& cell)
    {
        // NaN counts as an empty value: no cell in a data row, a styled blank in the header.
        if (std::isnan(value)) {
            cell.set_blank();
        } else if (std::isinf(value)) {
            // As pandas writes infinities.
            cell.kind = CellValue::Kind::Text;
            cell.text = value > 0 ? "inf" : "-inf";
        } else {
            cell.set_number(value);
        }
    }

    static bool text(PyObject* value, std::uint32_t row, std::uint16_t column, CellValue& cell)
    {
        Py_ssize_t size = 0;
        // The UTF-8 form is cached inside the str itself, so the pointer stays valid as long as
        // that str lives and needs no freeing here.
        const char* utf8 = PyUnicode_AsUTF8AndSize(value, &size);
        if (!utf8) {
            // Lone surrogates: leave it to the other writer, which reports them its own way.
            PyErr_Clear();
            PyErr_SetString(unsupported_error, "a text that is not valid Unicode");
            return false;
        }
        if (size == 0) {
            cell.set_blank();
            return true;
        }
        if (static_cast<std::size_t>(PyUnicode_GET_LENGTH(value)) > excel_text_limit) {
            const std::string message = "The cell " + cell_name(row, column) + " holds " +
                grouped(static_cast<std::uint64_t>(PyUnicode_GET_LENGTH(value))) + " characters, more than the " +
                grouped(excel_text_limit) + " an Excel cell can hold; save as .csv to keep it whole";
            PyErr_SetString(PyExc_ValueError, message.c_str());
            return false;
        }
        // XML cannot carry a NUL, so the text is refused with the same exception type as one with
        // lone surrogates.
        if (std::memchr(utf8, '\0', static_cast<std::size_t>(size))) {
            PyErr_SetString(unsupported_error, "a text holding a NUL character");
            return false;
        }
        cell.kind = CellValue::Kind::Text;
        cell.text = std::string_view(utf8, static_cast<std::size_t>(size));
        return true;
    }

    // Any Python value, as pandas' Excel export writes it.
    bool object(PyObject* value, std::uint32_t row, std::uint16_t column, CellValue& cell, int depth)
    {
        // The order of these type checks matters where one type derives from another;
        // text_bytes_bound sorts values by the same types and has to change along with this chain.
        if (value == Py_None) {
            cell.set_blank();
            return true;
        }
        if (PyUnicode_Check(value))
            return text(value, row, column, cell);
        if (PyBool_Check(value)) {
            cell.kind = CellValue::Kind::Boolean;
            cell.boolean = value == Py_True;
            return true;
        }
        // Only exact ints are taken here; instances of int subclasses go on to the converter.
        // Large values are rounded to the nearest double.
        if (PyLong_CheckExact(value)) {
            const double number = PyLong_AsDouble(value);
            // -1.0 is also a valid result, so the error state decides. An int too large for a
            // double, such as 10**400, fails here with OverflowError.
            if (number == -1.0 && PyErr_Occurred())
                return false;
            cell.set_number(number);
            return true;
        }
        if (PyFloat_Check(value)) {
            number(PyFloat_AS_DOUBLE(value), cell);
            return true;
        }
        // Has to come before the date check: every datetime also passes PyDate_Check and would
        // lose its time of day there.
        if (PyDateTime_Check(value)) {
            // The flag is tested first because a naive datetime has no tzinfo field allocated, and
            // reading it would go past the object.
            if (((PyDateTime_DateTime*)value)->hastzinfo && ((PyDateTime_DateTime*)value)->tzinfo != Py_None) {
                PyErr_SetString(PyExc_ValueError,
                    "Excel does not support datetimes with timezones. Please ensure that datetimes are "
                    "timezone unaware before writing to Excel.");
                return false;
            }
            const std::int64_t days = unix_days(value);
            // Built up from days to hours, minutes and microseconds: 1970-01-02 00:00:01 gives 1
            // day, 1,440 minutes, 86,400,000,000 and finally 86,401,000,000 microseconds.
            const std::int64_t micros =
                ((days * 24 + PyDateTime_DATE_GET_HOUR(value)) * 60 + PyDateTime_DATE_GET_MINUTE(value)) * 60'000'000 +
                std::int64_t(PyDateTime_DATE_GET_SECOND(value)) * 1'000'000 + PyDateTime_DATE_GET_MICROSECOND(value);
            cell.set_number(excel_serial_from_unix_micros(micros, Moment::DateAndTime), CellStyle::DateTime);
            return true;
        }
        if (PyDate_Check(value)) {
            cell.set_number(
                excel_serial_from_unix_micros(unix_days(value) * micros_per_day, Moment::Date), CellStyle::Date);
            return true;
        }
        if (PyDelta_Check(value)) {
            // As timedelta.total_seconds() / 86400.
            const std::int64_t micros =
                (std::int64_t(PyDateTime_DELTA_GET_DAYS(value)) * 86400 + PyDateTime_DELTA_GET_SECONDS(value)) *
                    1'000'000 +
                PyDateTime_DELTA_GET_MICROSECONDS(value);
            cell.set_number(static_cast<double>(micros) / 1e6 / 86400, CellStyle::Days);
            return true;
        }
        // Depth is 0 for a value of the table and 1 for what the converter returned. A result that
        // is again of an unknown type ends in a TypeError instead of another conversion, so this
        // cannot recurse without end.
        if (depth > 0) {
            PyErr_Format(PyExc_TypeError, "the cell converter returned a %s", Py_TYPE(value)->tp_name);
            return false;
        }
        PyObject* plain = PyObject_CallOneArg(convert_, value);
        if (!plain)
            return false;
        // `cell` keeps the converted value alive while its text is in use.
        cell.converted.reset(plain);
        return object(plain, row, column, cell, depth + 1);
    }

    PyObject* header_;
    const std::vector<OutputColumn>& columns_;
    PyObject* convert_;
};

// Kind::None makes no call, so the sheet simply skips that position. Cells must be passed row by
// row and left to right, as the loops in write_cells do.
void write_cell(SheetWriter& sheet, std::uint32_t row, std::uint16_t column, const CellValue& cell)
{
    switch (cell.kind) {
    case CellValue::Kind::None:
        break;
    case CellValue::Kind::Blank:
        sheet.blank(row, column, cell.style);
        break;
    case CellValue::Kind::Number:
        sheet.number(row, column, cell.number, cell.style);
        break;
    case CellValue::Kind::Text:
        sheet.text(row, column, cell.text, cell.style);
        break;
    case CellValue::Kind::Boolean:
        sheet.boolean(row, column, cell.boolean, cell.style);
        break;
    }
}

// How many sheet rows get a cell: the header row, then data rows up to the last that has one.
// The sheet names that extent before its first row. False with a Python error set.
bool rows_with_cells(TableCells& cells, std::size_t rows, std::size_t width, std::uint32_t& count)
{
    // Searches backwards and stops at the first cell found. With five data rows of which index 2
    // is the last with a value, the loop stops at row 3 and count is 4: the header and rows 0 to
    // 2. Empty rows above that one still count.
    count = 0;
    if (width == 0)
        return true;
    CellValue cell;
    for (std::size_t row = rows; row > 0; --row) {
        for (std::size_t column = 0; column < width; ++column) {
            // Runs the full conversion, so an object value looked at here may go through the
            // converter again in write_cells.
            if (!cells.data_cell(row - 1, static_cast<std::uint16_t>(column), cell))
                return false;
            if (cell.kind != CellValue::Kind::None) {
                count = static_cast<std::uint32_t>(row + 1);
                return true;
            }
        }
    }
    // No data row has a cell, but the header row is still written.
    count = 1;
    return true;
}

// False with a Python error set.
// `report` (a callable or None) hears every so many rows how many of `rows` are written.
bool write_cells(SheetWriter& sheet, TableCells& cells, std::uint32_t sheet_rows, std::size_t width, Py_ssize_t rows,
    PyObject* report)
{
    CellValue cell;
    for (std::size_t column = 0; column < width; ++column) {
        const auto at = static_cast<std::uint16_t>(column);
        if (!cells.header_cell(at, cell))
            return false;
        write_cell(sheet, 0, at, cell);
    }
    // Sheet row n holds data row n - 1. Ending at `sheet_rows` leaves out the trailing rows
    // without cells; when it is 0 or 1 the loop does not run.
    for (std::uint32_t sheet_row = 1; sheet_row < sheet_rows; ++sheet_row) {
        for (std::size_t column = 0; column < width; ++column) {
            const auto at = static_cast<std::uint16_t>(column);
            if (!cells.data_cell(sheet_row - 1, at, cell))
                return false;
            write_cell(sheet, sheet_row, at, cell);
        }
        // Since the header is row 0, `sheet_row` equals the number of data rows done: the first
        // check comes after 65,536 of them, and shorter tables get neither a check nor a report.
        if (sheet_row % rows_between_signal_checks == 0) {
            if (PyErr_CheckSignals() != 0)
                return false;
            if (report != Py_None) {
                // The total passed is the table's row count, not the possibly smaller number of
                // rows that get written. An exception raised by the callable stops the export.
                Ref outcome(PyObject_CallFunction(report, "nns", static_cast<Py_ssize_t>(sheet_row), rows, "rows"));
                if (!outcome)
                    return false;
            }
        }
    }
    return true;
}

// At most how many bytes of XML a value's text takes in a cell: each character at its longest
// escaped form (_xHHHH_). A value that is written as a number takes none; one that only the
// converter knows may become a text as long as a cell holds.
std::uint64_t text_bytes_bound(PyObject* value)
{
    constexpr std::uint64_t longest_escape = 7;
    // Ten characters count as 70 bytes, whatever they are, which saves scanning the text.
    if (PyUnicode_Check(value))
        return longest_escape * static_cast<std::uint64_t>(PyUnicode_GET_LENGTH(value));
    if (value == Py_None || PyBool_Check(value) || PyLong_CheckExact(value) || PyFloat_Check(value) ||
        PyDateTime_Check(value) || PyDate_Check(value) || PyDelta_Check(value))
        return 0;
    // 7 * 32,767 = 229,369 bytes for each such value, so columns of converted objects push the
    // bound up quickly.
    return longest_escape * excel_text_limit;
}

// At most how many bytes the sheet's XML takes: the markup of every row and cell at its longest,
// and the texts. Counting stops once the bound passes 4 GiB, all the writer needs to know.
std::uint64_t sheet_size_bound(PyObject* header, const std::vector<OutputColumn>& columns, Py_ssize_t rows)
{
    constexpr std::uint64_t row_markup = 32;   // <row r="1048576"></row>
    constexpr std::uint64_t cell_markup = 128; // <c r="XFD1048576" s="9" t="inlineStr"><is><t ...
    constexpr std::uint64_t counted_up_to = std::uint64_t(1) << 32;
    const auto sheet_rows = static_cast<std::uint64_t>(rows) + 1;
    // For 999 data rows and 10 columns this is 256 + 1,000 * (32 + 1,280) = 1,312,256 bytes before
    // any text is added.
    std::uint64_t bound = 256 + sheet_rows * (row_markup + cell_markup * columns.size());
    for (std::size_t column = 0; column < columns.size() && bound < counted_up_to; ++column) {
        bound += text_bytes_bound(PyList_GET_ITEM(header, static_cast<Py_ssize_t>(column)));
        // The other kinds hold no free text, so their columns need no pass over the rows.
        if (columns[column].kind != ColumnKind::Object)
            continue;
        for (Py_ssize_t row = 0; row < rows && bound < counted_up_to; ++row)
            bound += text_bytes_bound(PyList_GET_ITEM(columns[column].list, row));
    }
    return bound;
}

// False with a Python error set.
bool take_columns(PyObject* specs, Py_ssize_t rows, std::vector<OutputColumn>& columns)
{
    // Fills the columns in place, one per spec, so `columns` must already have the length of
    // `specs`. After a failure, the buffers taken so far are released when the caller's vector is
    // destroyed.
    for (std::size_t index = 0; index < columns.size(); ++index) {
        const char* kind = nullptr;
        PyObject* values = nullptr;
        PyObject* missing = nullptr;
        if (!PyArg_ParseTuple(PyList_GET_ITEM(specs, index), "sOO", &kind, &values, &missing))
            return false;
        auto& column = columns[index];
        const std::string_view name = kind;
        const auto count = static_cast<std::size_t>(rows);
        bool ok = true;
        if (name == "number") {
            column.kind = ColumnKind::Number;
            ok = column.values.take(values, count * 8);
        } else if (name == "bool") {
            column.kind = ColumnKind::Boolean;
            ok = column.values.take(values, count);
        } else if (name == "datetime") {
            column.kind = ColumnKind::DateTime;
            ok = column.values.take(values, count * 8);
        } else if (name == "object" && PyList_Check(values) && PyList_GET_SIZE(values) == rows) {
            column.kind = ColumnKind::Object;
            column.list = values;
        } else {
            PyErr_Format(PyExc_ValueError, "unknown column kind %s", kind);
            return false;
        }
        if (ok && missing != Py_None) {
            column.has_missing = true;
            ok = column.missing.take(missing, count);
        }
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

bool prepare_table_export()
{
    // The macro fills a static pointer that belongs to this source file alone, so an import done
    // in another file does not serve the checks here; with a null pointer they would crash.
    PyDateTime_IMPORT;
    return PyDateTimeAPI != nullptr;
}

PyObject* write_table(PyObject*, PyObject* args)
{
    PyObject* path_bytes = nullptr;
    PyObject* header = nullptr;
    PyObject* column_specs = nullptr;
    Py_ssize_t rows = 0;
    PyObject* convert = nullptr;
    PyObject* report = Py_None;
    int zip64_everywhere = 0;
    if (!PyArg_ParseTuple(args, "O&O!O!nO|Op", PyUnicode_FSConverter, &path_bytes, &PyList_Type, &header, &PyList_Type,
            &column_specs, &rows, &convert, &report, &zip64_everywhere))
        return nullptr;
    // The converter returned a new bytes object, which this Ref releases on every way out. The
    // other parsed objects are borrowed from `args`.
    Ref path_owner(path_bytes);
    const Py_ssize_t width = PyList_GET_SIZE(column_specs);
    // Row counts exclude the header, hence >=: 1,048,575 data rows and the header just fill a
    // sheet. The equal lengths let the header be read by column index without further checks.
    if (PyList_GET_SIZE(header) != width || rows < 0 || rows >= sheet_rows_limit || width > sheet_columns_limit) {
        PyErr_SetString(unsupported_error, "a table shape this writer does not take");
        return nullptr;
    }
    std::vector<OutputColumn> columns(static_cast<std::size_t>(width));
    if (!take_columns(column_specs, rows, columns))
        return nullptr;
    TableCells cells(header, columns, convert);
    std::uint32_t sheet_rows = 0;
    if (!rows_with_cells(cells, static_cast<std::size_t>(rows), columns.size(), sheet_rows))
        return nullptr;

    const std::string path(PyBytes_AS_STRING(path_bytes), static_cast<std::size_t>(PyBytes_GET_SIZE(path_bytes)));
    try {
        SheetWriter sheet(path, sheet_rows, static_cast<std::uint16_t>(width), sheet_size_bound(header, columns, rows),
            zip64_everywhere ? ZipWriter::Zip64::always : ZipWriter::Zip64::where_needed);
        if (!write_cells(sheet, cells, sheet_rows, columns.size(), rows, report))
            return nullptr; // the destructor still closes what was written; the caller removes it
        // Lets other Python threads run while the file is finished. The thread state has to be
        // restored on both paths before anything else touches Python, including the handlers below
        // that set the error.
        PyThreadState* state = PyEval_SaveThread();
        try {
            sheet.close();
        } catch (...) {
            PyEval_RestoreThread(state);
            throw;
        }
        PyEval_RestoreThread(state);
    } catch (const WriteFailed& error) {
        // C++ exceptions must not pass into the interpreter, so each handler sets a Python error
        // and returns null.
        PyErr_Format(PyExc_OSError, "The workbook could not be written: %s", error.what());
        return nullptr;
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    } catch (const std::exception& error) {
        PyErr_Format(PyExc_RuntimeError, "The workbook could not be written: %s", error.what());
        return nullptr;
    }
    Py_RETURN_NONE;
}

} // namespace vellora::xlsx::python

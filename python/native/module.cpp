// xlsx_native: the companion module's fast path for .xlsx files.
//
// read_first_sheet(path, max_cells, max_uncompressed_bytes, max_expansion_ratio)
//     -> (header cells, [(kind, values), ...] one per column, data row count)
//     kind "int" / "float": a bytearray of int64 / float64 values (NaN where a float cell is
//     empty); kind "object": a list of Python values as openpyxl gives them to pandas.
//     Raises LimitExceeded (a ValueError) past a limit, Unsupported for anything to read another
//     way.
// write_table(path, header, columns, row_count, convert)
//     columns: (kind, values, missing) with kind "number" (float64 buffer), "bool" (uint8
//     buffer), "datetime" (int64 nanoseconds buffer) or "object" (list); missing is a uint8
//     buffer marking missing cells, or None. `convert` turns any other object into a plain value.
//     Raises ValueError for data Excel cannot hold, Unsupported for anything to write another way.
// first_text_longer_than(values, limit) -> (position, length) or None
//     The first str in the list `values` with more than `limit` characters; other objects are
//     skipped.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <datetime.h>

#include "civil_date.h"
#include "grouped_number.h"
#include "workbook_package.h"
#include "xlsx_reader.h"
#include "xlsx_writer.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace vellora::xlsx;

PyObject* limit_exceeded_error = nullptr;
PyObject* unsupported_error = nullptr;

constexpr std::size_t excel_text_limit = 32767;

struct Ref {
    PyObject* object = nullptr;
    explicit Ref(PyObject* owned = nullptr) : object(owned) {}
    ~Ref() { Py_XDECREF(object); }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    PyObject* release()
    {
        PyObject* owned = object;
        object = nullptr;
        return owned;
    }
    explicit operator bool() const { return object != nullptr; }
};

// --- reading ------------------------------------------------------------------------------------

class CellObjects {
public:
    explicit CellObjects(const Sheet& sheet) : sheet_(sheet), shared_(sheet.shared_strings.size(), nullptr) {}
    ~CellObjects()
    {
        for (PyObject* text : shared_)
            Py_XDECREF(text);
    }
    CellObjects(const CellObjects&) = delete;
    CellObjects& operator=(const CellObjects&) = delete;

    // A new reference, or nullptr with a Python error set.
    PyObject* make(const Cell& cell)
    {
        switch (cell.kind) {
        case CellKind::Empty:
            return PyUnicode_FromStringAndSize("", 0);
        case CellKind::Integer:
            return PyLong_FromLongLong(cell.integer);
        case CellKind::Real:
            return PyFloat_FromDouble(cell.real);
        case CellKind::BigInteger:
            return PyLong_FromDouble(cell.real);
        case CellKind::Boolean:
            return PyBool_FromLong(cell.boolean);
        case CellKind::Error:
            return PyFloat_FromDouble(std::numeric_limits<double>::quiet_NaN());
        case CellKind::InlineText:
            return text(sheet_.inline_strings[cell.text]);
        case CellKind::SharedText: {
            PyObject*& cached = shared_[cell.text];
            if (!cached && !(cached = text(sheet_.shared_strings[cell.text])))
                return nullptr;
            Py_INCREF(cached);
            return cached;
        }
        case CellKind::Date: {
            constexpr std::int64_t micros_per_day = 86'400'000'000;
            const std::int64_t days = cell.micros / micros_per_day;
            std::int64_t rest = cell.micros % micros_per_day;
            const CivilDate date = civil_from_days(days);
            const int hour = static_cast<int>(rest / 3'600'000'000);
            rest %= 3'600'000'000;
            const int minute = static_cast<int>(rest / 60'000'000);
            rest %= 60'000'000;
            return PyDateTime_FromDateAndTime(date.year, static_cast<int>(date.month), static_cast<int>(date.day), hour,
                minute, static_cast<int>(rest / 1'000'000), static_cast<int>(rest % 1'000'000));
        }
        case CellKind::Time: {
            std::int64_t rest = cell.micros;
            const int hour = static_cast<int>(rest / 3'600'000'000);
            rest %= 3'600'000'000;
            const int minute = static_cast<int>(rest / 60'000'000);
            rest %= 60'000'000;
            return PyTime_FromTime(hour, minute, static_cast<int>(rest / 1'000'000), static_cast<int>(rest % 1'000'000));
        }
        }
        PyErr_SetString(PyExc_AssertionError, "unknown cell kind");
        return nullptr;
    }

private:
    static PyObject* text(const std::string& value)
    {
        return PyUnicode_DecodeUTF8(value.data(), static_cast<Py_ssize_t>(value.size()), "strict");
    }

    const Sheet& sheet_;
    std::vector<PyObject*> shared_;
};

PyObject* typed_column(const std::vector<Cell>& cells, bool integers)
{
    const std::size_t count = cells.size() - 1;
    Ref buffer(PyByteArray_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(count * 8)));
    if (!buffer)
        return nullptr;
    char* bytes = PyByteArray_AS_STRING(buffer.object);
    for (std::size_t row = 0; row < count; ++row) {
        const Cell& cell = cells[row + 1];
        if (integers) {
            std::memcpy(bytes + row * 8, &cell.integer, 8);
        } else {
            double value = std::numeric_limits<double>::quiet_NaN();
            if (cell.kind == CellKind::Integer)
                value = static_cast<double>(cell.integer);
            else if (cell.kind == CellKind::Real)
                value = cell.real;
            std::memcpy(bytes + row * 8, &value, 8);
        }
    }
    return Py_BuildValue("(sN)", integers ? "int" : "float", buffer.release());
}

PyObject* object_column(const std::vector<Cell>& cells, CellObjects& objects)
{
    const std::size_t count = cells.size() - 1;
    Ref list(PyList_New(static_cast<Py_ssize_t>(count)));
    if (!list)
        return nullptr;
    for (std::size_t row = 0; row < count; ++row) {
        PyObject* value = objects.make(cells[row + 1]);
        if (!value)
            return nullptr;
        PyList_SET_ITEM(list.object, static_cast<Py_ssize_t>(row), value);
    }
    return Py_BuildValue("(sN)", "object", list.release());
}

PyObject* sheet_to_python(const Sheet& sheet)
{
    CellObjects objects(sheet);
    Ref header(PyList_New(static_cast<Py_ssize_t>(sheet.columns.size())));
    Ref columns(PyList_New(static_cast<Py_ssize_t>(sheet.columns.size())));
    if (!header || !columns)
        return nullptr;
    for (std::size_t index = 0; index < sheet.columns.size(); ++index) {
        const auto& cells = sheet.columns[index];
        PyObject* name = objects.make(cells[0]);
        if (!name)
            return nullptr;
        PyList_SET_ITEM(header.object, static_cast<Py_ssize_t>(index), name);

        bool numeric = true;
        bool integers = true;
        for (std::size_t row = 1; row < cells.size() && numeric; ++row) {
            switch (cells[row].kind) {
            case CellKind::Integer:
                break;
            case CellKind::Real:
            case CellKind::Empty:
            case CellKind::Error:
                integers = false;
                break;
            default:
                numeric = false;
            }
        }
        PyObject* column = numeric ? typed_column(cells, integers) : object_column(cells, objects);
        if (!column)
            return nullptr;
        PyList_SET_ITEM(columns.object, static_cast<Py_ssize_t>(index), column);
    }
    const std::size_t data_rows = sheet.row_count > 0 ? sheet.row_count - 1 : 0;
    return Py_BuildValue("(NNn)", header.release(), columns.release(), static_cast<Py_ssize_t>(data_rows));
}

PyObject* read_first_sheet(PyObject*, PyObject* args)
{
    PyObject* path_bytes = nullptr;
    unsigned long long max_cells = 0, max_bytes = 0;
    double max_ratio = 0;
    if (!PyArg_ParseTuple(args, "O&KKd", PyUnicode_FSConverter, &path_bytes, &max_cells, &max_bytes, &max_ratio))
        return nullptr;
    Ref path_owner(path_bytes);
    const std::string path(PyBytes_AS_STRING(path_bytes), static_cast<std::size_t>(PyBytes_GET_SIZE(path_bytes)));
    const ReadLimits limits{max_cells, max_bytes, max_ratio};

    Sheet sheet;
    std::string failure;
    PyObject* failure_type = nullptr;
    Py_BEGIN_ALLOW_THREADS
    try {
        sheet = read_first_sheet(path, limits);
    } catch (const LimitExceeded& error) {
        failure_type = limit_exceeded_error;
        failure = error.what();
    } catch (const Unsupported& error) {
        failure_type = unsupported_error;
        failure = error.what();
    } catch (const std::bad_alloc&) {
        failure_type = PyExc_MemoryError;
        failure = "out of memory while reading the workbook";
    } catch (const std::exception& error) {
        failure_type = unsupported_error;
        failure = error.what();
    }
    Py_END_ALLOW_THREADS if (failure_type)
    {
        PyErr_SetString(failure_type, failure.c_str());
        return nullptr;
    }
    return sheet_to_python(sheet);
}

// --- writing ------------------------------------------------------------------------------------

struct BufferView {
    Py_buffer view{};
    bool held = false;
    ~BufferView()
    {
        if (held)
            PyBuffer_Release(&view);
    }
    bool take(PyObject* object, std::size_t expected_bytes)
    {
        if (PyObject_GetBuffer(object, &view, PyBUF_C_CONTIGUOUS) != 0)
            return false;
        held = true;
        if (static_cast<std::size_t>(view.len) != expected_bytes) {
            PyErr_SetString(PyExc_ValueError, "a column buffer has the wrong size");
            return false;
        }
        return true;
    }
    template <typename T>
    T at(std::size_t index) const
    {
        T value;
        std::memcpy(&value, static_cast<const char*>(view.buf) + index * sizeof(T), sizeof(T));
        return value;
    }
};

enum class ColumnKind { Number, Boolean, DateTime, Object };

struct OutputColumn {
    ColumnKind kind = ColumnKind::Object;
    BufferView values;
    BufferView missing;
    bool has_missing = false;
    PyObject* list = nullptr; // borrowed from the argument
};

class TooLongText : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TableWriter {
    SheetWriter& sheet;
    PyObject* convert;

    static std::int64_t unix_days(PyObject* date)
    {
        return days_from_civil(PyDateTime_GET_YEAR(date), static_cast<unsigned>(PyDateTime_GET_MONTH(date)),
                   static_cast<unsigned>(PyDateTime_GET_DAY(date))) -
            unix_epoch_days;
    }

    // Writes a text; false with a Python error set when it cannot.
    bool text(std::uint32_t row, std::uint16_t column, PyObject* value, SheetWriter::Style style)
    {
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(value, &size);
        if (!utf8) {
            // Lone surrogates: leave it to the other writer, which reports them its own way.
            PyErr_Clear();
            PyErr_SetString(unsupported_error, "a text that is not valid Unicode");
            return false;
        }
        if (size == 0) {
            sheet.blank(row, column, style);
            return true;
        }
        if (static_cast<std::size_t>(PyUnicode_GET_LENGTH(value)) > excel_text_limit) {
            const std::string message = "The cell " + cell_name(row, column) + " holds " +
                grouped(static_cast<std::uint64_t>(PyUnicode_GET_LENGTH(value))) + " characters, more than the " +
                grouped(excel_text_limit) + " an Excel cell can hold; save as .csv to keep it whole";
            PyErr_SetString(PyExc_ValueError, message.c_str());
            return false;
        }
        if (std::memchr(utf8, '\0', static_cast<std::size_t>(size))) {
            PyErr_SetString(unsupported_error, "a text holding a NUL character");
            return false;
        }
        sheet.text(row, column, utf8, style);
        return true;
    }

    void number(std::uint32_t row, std::uint16_t column, double value, SheetWriter::Style style)
    {
        if (std::isnan(value))
            sheet.blank(row, column, style);
        else if (std::isinf(value))
            // As pandas writes infinities.
            sheet.text(row, column, value > 0 ? "inf" : "-inf", style);
        else
            sheet.number(row, column, value, style);
    }

    // Any Python value, as pandas' Excel export writes it.
    bool object(std::uint32_t row, std::uint16_t column, PyObject* value, SheetWriter::Style style, int depth = 0)
    {
        if (value == Py_None) {
            sheet.blank(row, column, style);
            return true;
        }
        if (PyUnicode_Check(value))
            return text(row, column, value, style);
        if (PyBool_Check(value)) {
            sheet.boolean(row, column, value == Py_True, style);
            return true;
        }
        if (PyLong_CheckExact(value)) {
            const double number = PyLong_AsDouble(value);
            if (number == -1.0 && PyErr_Occurred())
                return false;
            sheet.number(row, column, number, style);
            return true;
        }
        if (PyFloat_Check(value)) {
            number(row, column, PyFloat_AS_DOUBLE(value), style);
            return true;
        }
        if (PyDateTime_Check(value)) {
            if (((PyDateTime_DateTime*)value)->hastzinfo && ((PyDateTime_DateTime*)value)->tzinfo != Py_None) {
                PyErr_SetString(PyExc_ValueError,
                    "Excel does not support datetimes with timezones. Please ensure that datetimes are "
                    "timezone unaware before writing to Excel.");
                return false;
            }
            const std::int64_t days = unix_days(value);
            const std::int64_t micros =
                ((days * 24 + PyDateTime_DATE_GET_HOUR(value)) * 60 + PyDateTime_DATE_GET_MINUTE(value)) * 60'000'000 +
                std::int64_t(PyDateTime_DATE_GET_SECOND(value)) * 1'000'000 + PyDateTime_DATE_GET_MICROSECOND(value);
            sheet.number(row, column, excel_serial_from_unix_micros(micros, Moment::DateAndTime),
                style == SheetWriter::Style::None ? SheetWriter::Style::DateTime : style);
            return true;
        }
        if (PyDate_Check(value)) {
            const std::int64_t days = unix_days(value);
            sheet.number(row, column, excel_serial_from_unix_micros(days * 86'400'000'000, Moment::Date),
                style == SheetWriter::Style::None ? SheetWriter::Style::Date : style);
            return true;
        }
        if (PyDelta_Check(value)) {
            // As timedelta.total_seconds() / 86400.
            const std::int64_t micros =
                (std::int64_t(PyDateTime_DELTA_GET_DAYS(value)) * 86400 + PyDateTime_DELTA_GET_SECONDS(value)) *
                    1'000'000 +
                PyDateTime_DELTA_GET_MICROSECONDS(value);
            sheet.number(row, column, static_cast<double>(micros) / 1e6 / 86400,
                style == SheetWriter::Style::None ? SheetWriter::Style::Days : style);
            return true;
        }
        if (depth > 0) {
            PyErr_Format(PyExc_TypeError, "the cell converter returned a %s", Py_TYPE(value)->tp_name);
            return false;
        }
        Ref plain(PyObject_CallOneArg(convert, value));
        if (!plain)
            return false;
        return object(row, column, plain.object, style, depth + 1);
    }
};

bool write_rows(TableWriter& writer, PyObject* header, std::vector<OutputColumn>& columns, std::size_t rows)
{
    for (std::size_t index = 0; index < columns.size(); ++index) {
        if (!writer.object(
                0, static_cast<std::uint16_t>(index), PyList_GET_ITEM(header, index), SheetWriter::Style::Header))
            return false;
    }
    for (std::size_t row = 0; row < rows; ++row) {
        const auto sheet_row = static_cast<std::uint32_t>(row + 1);
        for (std::size_t index = 0; index < columns.size(); ++index) {
            auto& column = columns[index];
            const auto at = static_cast<std::uint16_t>(index);
            if (column.has_missing && column.missing.at<std::uint8_t>(row))
                continue;
            switch (column.kind) {
            case ColumnKind::Number:
                writer.number(sheet_row, at, column.values.at<double>(row), SheetWriter::Style::None);
                break;
            case ColumnKind::Boolean:
                writer.sheet.boolean(sheet_row, at, column.values.at<std::uint8_t>(row) != 0);
                break;
            case ColumnKind::DateTime: {
                const auto nanos = column.values.at<std::int64_t>(row);
                if (nanos == std::numeric_limits<std::int64_t>::min())
                    break; // NaT
                const std::int64_t micros = nanos / 1000 - (nanos % 1000 < 0 ? 1 : 0);
                writer.sheet.number(sheet_row, at, excel_serial_from_unix_micros(micros, Moment::DateAndTime),
                    SheetWriter::Style::DateTime);
                break;
            }
            case ColumnKind::Object:
                if (!writer.object(sheet_row, at, PyList_GET_ITEM(column.list, row), SheetWriter::Style::None))
                    return false;
                break;
            }
        }
        if (row % 65536 == 0 && PyErr_CheckSignals() != 0)
            return false;
    }
    return true;
}

PyObject* write_table(PyObject*, PyObject* args)
{
    PyObject* path_bytes = nullptr;
    PyObject* header = nullptr;
    PyObject* column_specs = nullptr;
    Py_ssize_t rows = 0;
    PyObject* convert = nullptr;
    if (!PyArg_ParseTuple(args, "O&O!O!nO", PyUnicode_FSConverter, &path_bytes, &PyList_Type, &header, &PyList_Type,
            &column_specs, &rows, &convert))
        return nullptr;
    Ref path_owner(path_bytes);
    const Py_ssize_t width = PyList_GET_SIZE(column_specs);
    if (PyList_GET_SIZE(header) != width || rows < 0 || rows >= 1'048'576 || width > 16'384) {
        PyErr_SetString(unsupported_error, "a table shape this writer does not take");
        return nullptr;
    }
    std::vector<OutputColumn> columns(static_cast<std::size_t>(width));
    for (Py_ssize_t index = 0; index < width; ++index) {
        PyObject* spec = PyList_GET_ITEM(column_specs, index);
        const char* kind = nullptr;
        PyObject* values = nullptr;
        PyObject* missing = nullptr;
        if (!PyArg_ParseTuple(spec, "sOO", &kind, &values, &missing))
            return nullptr;
        auto& column = columns[static_cast<std::size_t>(index)];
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
            return nullptr;
        }
        if (ok && missing != Py_None) {
            column.has_missing = true;
            ok = column.missing.take(missing, count);
        }
        if (!ok)
            return nullptr;
    }

    std::string path(PyBytes_AS_STRING(path_bytes), static_cast<std::size_t>(PyBytes_GET_SIZE(path_bytes)));
    try {
        const bool large = static_cast<double>(rows) * static_cast<double>(width) > 20e6;
        SheetWriter sheet(path, large ? Zip64::On : Zip64::Off);
        TableWriter writer{sheet, convert};
        if (!write_rows(writer, header, columns, static_cast<std::size_t>(rows)))
            return nullptr; // the destructor still closes what was written; the caller removes it
        PyThreadState* state = PyEval_SaveThread();
        try {
            sheet.close();
        } catch (...) {
            PyEval_RestoreThread(state);
            throw;
        }
        PyEval_RestoreThread(state);
    } catch (const PackageMismatch& error) {
        PyErr_SetString(unsupported_error, error.what());
        return nullptr;
    } catch (const WriteFailed& error) {
        PyErr_Format(PyExc_OSError, "The workbook could not be written: %s", error.what());
        return nullptr;
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
    Py_RETURN_NONE;
}

PyObject* first_text_longer_than(PyObject*, PyObject* args)
{
    PyObject* values = nullptr;
    Py_ssize_t limit = 0;
    if (!PyArg_ParseTuple(args, "O!n", &PyList_Type, &values, &limit))
        return nullptr;
    for (Py_ssize_t index = 0; index < PyList_GET_SIZE(values); ++index) {
        PyObject* value = PyList_GET_ITEM(values, index);
        if (PyUnicode_Check(value) && PyUnicode_GET_LENGTH(value) > limit)
            return Py_BuildValue("(nn)", index, PyUnicode_GET_LENGTH(value));
    }
    Py_RETURN_NONE;
}

PyMethodDef methods[] = {
    {"read_first_sheet", read_first_sheet, METH_VARARGS, "Reads the first worksheet of an .xlsx workbook by columns."},
    {"write_table", write_table, METH_VARARGS, "Writes a table to an .xlsx workbook in constant memory."},
    {"first_text_longer_than", first_text_longer_than, METH_VARARGS,
        "Finds the first text in a list longer than a number of characters."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_definition = {PyModuleDef_HEAD_INIT, "xlsx_native",
    "Native reading and writing of .xlsx workbooks for bridge_helper.", -1, methods, nullptr, nullptr, nullptr, nullptr};

} // namespace

PyMODINIT_FUNC PyInit_xlsx_native()
{
    PyDateTime_IMPORT;
    if (!PyDateTimeAPI)
        return nullptr;
    Ref module(PyModule_Create(&module_definition));
    if (!module)
        return nullptr;
    limit_exceeded_error = PyErr_NewException("xlsx_native.LimitExceeded", PyExc_ValueError, nullptr);
    unsupported_error = PyErr_NewException("xlsx_native.Unsupported", nullptr, nullptr);
    if (!limit_exceeded_error || !unsupported_error ||
        PyModule_AddObjectRef(module.object, "LimitExceeded", limit_exceeded_error) < 0 ||
        PyModule_AddObjectRef(module.object, "Unsupported", unsupported_error) < 0)
        return nullptr;
    return module.release();
}

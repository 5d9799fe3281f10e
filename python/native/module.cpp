// xlsx_native: the companion module's fast path for .xlsx files.
//
// read_first_sheet(path, max_cells, max_uncompressed_bytes, max_expansion_ratio)
//     -> (header cells, [(kind, values), ...] one per column, data row count)
//     kind "int" / "float": a bytearray of int64 / float64 values (NaN where a float cell is
//     empty); kind "object": a list of Python values as openpyxl gives them to pandas.
//     Raises LimitExceeded (a ValueError) past a limit, Unsupported for anything to read another
//     way.
// read_sheet(path, position, max_cells, max_uncompressed_bytes, max_expansion_ratio, report[, max_rows])
//     As read_first_sheet, for the worksheet at `position` in workbook order (chart sheets are
//     not counted). `report` (or None) is called between blocks as report(unpacked, total,
//     "unpacked") with the sheet's bytes unpacked so far; what it raises ends the read and comes
//     out of read_sheet. With `max_rows`, only the header row and that many rows after it (by row
//     number) are read.
// sheet_names(path, max_cells, max_uncompressed_bytes, max_expansion_ratio)
//     -> [(name, hidden), ...] for the worksheets in workbook order.
// write_table(path, header, columns, row_count, convert[, report[, zip64]])
//     columns: (kind, values, missing) with kind "number" (float64 buffer), "bool" (uint8
//     buffer), "datetime" (int64 nanoseconds buffer) or "object" (list); missing is a uint8
//     buffer marking missing cells, or None. `convert` turns any other object into a plain value.
//     Raises ValueError for data Excel cannot hold, Unsupported for anything to write another way.
//     `report` (or None) is called every 65,536 rows as report(rows_written, rows, "rows"); what
//     it raises ends the write. `zip64` (False by default) writes ZIP64 records everywhere, as a
//     workbook past 4 GiB has them, so that tests can read such a file.
// first_text_longer_than(values, limit) -> (position, length) or None
//     The first str in the list `values` with more than `limit` characters; other objects are
//     skipped.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <datetime.h>

#include "civil_date.h"
#include "python_objects.h"
#include "table_export.h"
#include "xlsx_reader.h"

#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace vellora::xlsx;
using vellora::xlsx::python::limit_exceeded_error;
using vellora::xlsx::python::Ref;
using vellora::xlsx::python::unsupported_error;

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

// A Python error raised by a progress report inside the reader, carried out of it as a C++
// exception and set again once the interpreter lock is back.
struct ReportRaised {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
};

// Reads with the interpreter lock released; `report` is a callable or None.
PyObject* read_sheet_at(const std::string& path, std::size_t position, const ReadLimits& limits, PyObject* report)
{
    // Python is called once per this many unpacked bytes at most, and at the end.
    constexpr std::uint64_t bytes_between_reports = std::uint64_t{1} << 20;
    std::uint64_t last_reported = 0;
    SheetProgress progress;
    if (report != Py_None) {
        progress = [report, &last_reported](std::uint64_t unpacked, std::uint64_t total) {
            if (unpacked != 0 && unpacked < total && unpacked - last_reported < bytes_between_reports)
                return;
            last_reported = unpacked;
            const PyGILState_STATE held = PyGILState_Ensure();
            PyObject* outcome = PyObject_CallFunction(report, "KKs", static_cast<unsigned long long>(unpacked),
                static_cast<unsigned long long>(total), "unpacked");
            if (outcome) {
                Py_DECREF(outcome);
                PyGILState_Release(held);
                return;
            }
            ReportRaised raised;
            PyErr_Fetch(&raised.type, &raised.value, &raised.traceback);
            PyGILState_Release(held);
            throw raised;
        };
    }

    Sheet sheet;
    std::string failure;
    PyObject* failure_type = nullptr;
    ReportRaised raised;
    Py_BEGIN_ALLOW_THREADS
    try {
        sheet = read_worksheet(path, position, limits, progress);
    } catch (const ReportRaised& error) {
        raised = error;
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
    Py_END_ALLOW_THREADS if (raised.type)
    {
        PyErr_Restore(raised.type, raised.value, raised.traceback);
        return nullptr;
    }
    if (failure_type) {
        PyErr_SetString(failure_type, failure.c_str());
        return nullptr;
    }
    return sheet_to_python(sheet);
}

std::string path_from(PyObject* path_bytes)
{
    return std::string(PyBytes_AS_STRING(path_bytes), static_cast<std::size_t>(PyBytes_GET_SIZE(path_bytes)));
}

// The (path, max cells, max bytes, max ratio) arguments of the calls that take only a workbook;
// false with the Python error set when they are not that.
bool parse_path_and_limits(PyObject* args, std::string& path, ReadLimits& limits)
{
    PyObject* path_bytes = nullptr;
    unsigned long long max_cells = 0;
    unsigned long long max_bytes = 0;
    double max_ratio = 0;
    if (!PyArg_ParseTuple(args, "O&KKd", PyUnicode_FSConverter, &path_bytes, &max_cells, &max_bytes, &max_ratio))
        return false;
    Ref path_owner(path_bytes);
    path = path_from(path_bytes);
    limits = ReadLimits{max_cells, max_bytes, max_ratio};
    return true;
}

PyObject* read_first_sheet(PyObject*, PyObject* args)
{
    std::string path;
    ReadLimits limits{};
    if (!parse_path_and_limits(args, path, limits))
        return nullptr;
    return read_sheet_at(path, 0, limits, Py_None);
}

PyObject* read_sheet(PyObject*, PyObject* args)
{
    PyObject* path_bytes = nullptr;
    Py_ssize_t position = 0;
    unsigned long long max_cells = 0;
    unsigned long long max_bytes = 0;
    double max_ratio = 0;
    PyObject* report = nullptr;
    unsigned long long max_rows = 0;
    if (!PyArg_ParseTuple(args, "O&nKKdO|K", PyUnicode_FSConverter, &path_bytes, &position, &max_cells, &max_bytes,
            &max_ratio, &report, &max_rows))
        return nullptr;
    Ref path_owner(path_bytes);
    if (position < 0) {
        PyErr_SetString(PyExc_ValueError, "a sheet position cannot be negative");
        return nullptr;
    }
    if (report != Py_None && !PyCallable_Check(report)) {
        PyErr_SetString(PyExc_TypeError, "report must be callable or None");
        return nullptr;
    }
    return read_sheet_at(path_from(path_bytes), static_cast<std::size_t>(position),
        ReadLimits{max_cells, max_bytes, max_ratio, max_rows}, report);
}

PyObject* sheet_names(PyObject*, PyObject* args)
{
    std::string path;
    ReadLimits limits{};
    if (!parse_path_and_limits(args, path, limits))
        return nullptr;
    std::vector<WorksheetName> names;
    std::string failure;
    PyObject* failure_type = nullptr;
    Py_BEGIN_ALLOW_THREADS
    try {
        names = worksheet_names(path, limits);
    } catch (const LimitExceeded& error) {
        failure_type = limit_exceeded_error;
        failure = error.what();
    } catch (const std::exception& error) {
        failure_type = unsupported_error;
        failure = error.what();
    }
    Py_END_ALLOW_THREADS if (failure_type)
    {
        PyErr_SetString(failure_type, failure.c_str());
        return nullptr;
    }
    Ref list(PyList_New(static_cast<Py_ssize_t>(names.size())));
    if (!list)
        return nullptr;
    for (std::size_t index = 0; index < names.size(); ++index) {
        PyObject* entry = Py_BuildValue("(s#O)", names[index].name.data(),
            static_cast<Py_ssize_t>(names[index].name.size()), names[index].hidden ? Py_True : Py_False);
        if (!entry)
            return nullptr;
        PyList_SET_ITEM(list.object, static_cast<Py_ssize_t>(index), entry);
    }
    return list.release();
}

// --- the text length check before an export ------------------------------------------------------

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
    {"read_sheet", read_sheet, METH_VARARGS, "Reads one worksheet of an .xlsx workbook by columns, with progress."},
    {"sheet_names", sheet_names, METH_VARARGS, "Lists the worksheets of an .xlsx workbook and whether each is hidden."},
    {"write_table", vellora::xlsx::python::write_table, METH_VARARGS,
        "Writes a table to an .xlsx workbook in constant memory."},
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
    if (!PyDateTimeAPI || !vellora::xlsx::python::prepare_table_export())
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
